#include "platform/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <vector>

#include "infrastructure/fs/private_paths.h"
#include "lib/tray_menu.h"
#include "platform/callback_guard.h"
#include "platform/gobject_ptr.h"
#include "platform/pixbuf.h"

namespace vexa {

struct Tray::Impl {
    Handler on_entry;
    std::vector<std::string> ids;  // outlive the menu items that point at them
    GObjectPtr<AppIndicator> indicator;
    GtkWidget* menu = nullptr;  // owned by the indicator
};

namespace {

struct EntryBinding {
    Tray::Handler* handler;
    const std::string* id;
};

void on_activate(GtkMenuItem*, gpointer data) {
    auto* binding = static_cast<EntryBinding*>(data);
    guard_callback("tray menu entry", [binding] { (*binding->handler)(*binding->id); });
}

// The indicator takes its picture from a file. It is written to one fixed
// place, replaced on each start: the process ends without clean-up, so a
// fresh folder per run would be left behind every time. The user's runtime
// directory is private and emptied at log-out; GLib falls back to the cache
// directory when there is none.
tl::expected<std::filesystem::path, std::string> write_icon(const RgbaImage& icon) {
    const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "vexa-gui";
    if (auto made = ensure_private_directory(dir); !made)
        return tl::unexpected("cannot create tray icon folder: " + made.error().text());
    const std::filesystem::path file = dir / "vexa-gui-tray.png";
    const std::filesystem::path partial = dir / "vexa-gui-tray.png.partial";
    GObjectPtr<GdkPixbuf> pixbuf(pixbuf_from(icon));
    GError* raw = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), partial.c_str(), "png", &raw, nullptr)) {
        GErrorPtr error(raw);
        return tl::unexpected(std::string("cannot write tray icon: ") + error->message);
    }
    // The host may read the icon at any moment: replace it whole.
    std::error_code ec;
    std::filesystem::rename(partial, file, ec);
    if (ec) return tl::unexpected("cannot write tray icon: " + ec.message());
    return dir;
}

struct StrvDeleter {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};

// Without a tray host on the session bus, libayatana-appindicator (0.5.92)
// shows a GtkStatusIcon instead, and on each change of that icon it looks for
// the icon folder in GTK's icon search path. Its loop reads on past the end of
// the list while it finds null words there, whenever the folder is not in the
// list: on glibc's heap it stops at the next block's header, under
// AddressSanitizer it ran into unmapped memory (see
// tests/e2e/native/tray_search_path_overread.c). With the folder in the list
// already, the loop stops at it. An indicator inside a snap compares the
// folder's real path instead.
void put_on_icon_search_path(const std::filesystem::path& dir) {
    std::vector<std::string> folders{dir.string()};
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(dir, ec);
    if (!ec && real != dir) folders.push_back(real.string());

    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** raw = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &raw, &count);
    std::unique_ptr<gchar*, StrvDeleter> listed(raw);
    for (const std::string& folder : folders) {
        bool present = false;
        for (gint i = 0; i < count && !present; ++i) present = folder == listed.get()[i];
        if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
    }
}

}  // namespace

tl::expected<std::unique_ptr<Tray>, std::string> Tray::create(const TrayMenu& menu, const RgbaImage& icon,
                                                              Handler on_entry) {
    std::unique_ptr<Tray> tray(new Tray());
    tray->impl_ = std::make_unique<Impl>();
    Impl& impl = *tray->impl_;
    impl.on_entry = std::move(on_entry);

    auto icon_dir = write_icon(icon);
    if (!icon_dir) return tl::unexpected(icon_dir.error());

    impl.ids.reserve(menu.items.size());
    impl.menu = gtk_menu_new();
    for (const auto& item : menu.items) {
        impl.ids.emplace_back(item.id);
        GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new()
                                            : gtk_menu_item_new_with_label(std::string(item.label).c_str());
        if (widget == nullptr) return tl::unexpected(std::string("cannot create tray menu item"));
        if (!item.id.empty()) {
            auto* binding = new EntryBinding{&impl.on_entry, &impl.ids.back()};
            g_signal_connect_data(
                widget, "activate", G_CALLBACK(on_activate), binding,
                [](gpointer data, GClosure*) { delete static_cast<EntryBinding*>(data); }, GConnectFlags{});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(impl.menu), widget);
    }
    gtk_widget_show_all(impl.menu);

    put_on_icon_search_path(*icon_dir);
    impl.indicator.reset(app_indicator_new_with_path(std::string(menu.id).c_str(), "vexa-gui-tray",
                                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                     icon_dir->c_str()));
    if (!impl.indicator) return tl::unexpected(std::string("cannot create the tray icon"));
    app_indicator_set_title(impl.indicator.get(), std::string(menu.tooltip).c_str());
    app_indicator_set_status(impl.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    app_indicator_set_menu(impl.indicator.get(), GTK_MENU(impl.menu));
    return tray;
}

Tray::~Tray() = default;

}  // namespace vexa
