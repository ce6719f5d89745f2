/*
 * Sets GTK's prefer-dark setting from the program's theme choice: follow records either a fixed
 * dark or light or a wish to follow the desktop, and apply writes the outcome. While following, a
 * change of the desktop's colour-scheme key applies it again. Without that key, the value GTK held
 * at construction stands in for the desktop's choice.
 */
#include "platform/native_theme.h"

#include <gtk/gtk.h>

namespace vexa {
namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
constexpr const char* kDesktopSchema = "org.gnome.desktop.interface";
constexpr const char* kColorScheme = "color-scheme";

// The desktop's interface settings, or nothing when the schema or its
// colour-scheme key is not installed (GSettings aborts on a missing schema).
GSettings* desktop_interface_settings() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return nullptr;
    // TRUE searches parent sources as well; both the schema and its key must exist before
    // g_settings_new is called.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kDesktopSchema, TRUE);
    if (schema == nullptr) return nullptr;
    const bool has_key = g_settings_schema_has_key(schema, kColorScheme);
    g_settings_schema_unref(schema);
    return has_key ? g_settings_new(kDesktopSchema) : nullptr;
}

}  // namespace

// startup_dark_ is read before any apply runs, so it holds GTK's value untouched by this class.
NativeTheme::NativeTheme() : desktop_(desktop_interface_settings()), startup_dark_(prefers_dark()) {
    if (desktop_)
        g_signal_connect(desktop_.get(), "changed::color-scheme", G_CALLBACK(on_desktop_changed), this);
}

NativeTheme::~NativeTheme() {
    // Disconnecting by this pointer keeps a later change signal from reaching a destroyed object.
    if (desktop_) g_signal_handlers_disconnect_by_data(desktop_.get(), this);
}

bool NativeTheme::prefers_dark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return false;
    gboolean dark = FALSE;
    g_object_get(settings, kPreferDark, &dark, nullptr);
    return dark != FALSE;
}

void NativeTheme::follow(std::string_view theme) {
    // For example, "system" or an empty string gives follow_desktop_ true and dark_ false, while
    // "dark" gives false and true.
    follow_desktop_ = theme != "dark" && theme != "light";
    dark_ = theme == "dark";
    apply();
}

void NativeTheme::on_desktop_changed(GSettings*, gchar*, gpointer self) {
    auto* theme = static_cast<NativeTheme*>(self);
    if (theme->follow_desktop_) theme->apply();
}

bool NativeTheme::desktop_prefers_dark() const {
    // Without the desktop's setting, keep what GTK was started with (its
    // settings.ini or the session's choice).
    if (!desktop_) return startup_dark_;
    GCharPtr scheme(g_settings_get_string(desktop_.get(), kColorScheme));
    return std::string_view(scheme.get()) == "prefer-dark";
}

void NativeTheme::apply() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    const gboolean dark = (follow_desktop_ ? desktop_prefers_dark() : dark_) ? TRUE : FALSE;
    g_object_set(settings, kPreferDark, dark, nullptr);
}

}  // namespace vexa
