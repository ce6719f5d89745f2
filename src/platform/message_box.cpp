/*
 * Builds the program's modal message boxes: new_message_box assembles one from its content without
 * showing it, and show_message shows a one-button box that destroys itself once answered.
 */
#include "platform/message_box.h"

namespace vexa {

GtkWidget* new_message_box(GtkWindow* parent, const MessageBoxContent& content) {
    // The text goes in as a format argument: never read as a format or as markup.
    GtkWidget* box = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), content.type,
        GTK_BUTTONS_NONE, "%s", content.text.c_str());
    // An empty secondary string adds no second line at all.
    if (!content.secondary.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", content.secondary.c_str());
    const char* title = g_get_application_name();
    // A null application name gives an empty title rather than a null pointer passed to GTK.
    gtk_window_set_title(GTK_WINDOW(box), title != nullptr ? title : "");
    for (const auto& button : content.buttons)
        gtk_dialog_add_button(GTK_DIALOG(box), button.label, button.response);
    if (content.default_response != GTK_RESPONSE_NONE)
        gtk_dialog_set_default_response(GTK_DIALOG(box), content.default_response);
    return box;
}

void show_message(GtkWindow* parent, GtkMessageType type, const std::string& text,
                  const std::string& secondary) {
    GtkWidget* box =
        new_message_box(parent, {type, text, secondary, {{"确定", GTK_RESPONSE_OK}}, GTK_RESPONSE_OK});
    // Any response, Escape and closing included, destroys the box, so the caller keeps nothing to
    // clean up.
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
}

}  // namespace vexa
