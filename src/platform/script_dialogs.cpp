#include "platform/script_dialogs.h"

#include <string_view>

#include "platform/callback_guard.h"
#include "platform/message_box.h"

namespace vexa {
namespace {

// The settings view's reset question: its accept button names the action.
constexpr std::string_view kResetQuestion = "确定恢复默认设置吗？下载目录、并发数、代理和主题都会重置。";

const char* accept_label(std::string_view question) {
    return question == kResetQuestion ? "恢复默认" : "确定";
}

bool asks(WebKitScriptDialog* dialog) {
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    return type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
}

// The page waits in its alert() or confirm() until the dialog is closed.
void on_response(GtkDialog* box, gint response, gpointer data) {
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    if (asks(dialog)) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    gtk_widget_destroy(GTK_WIDGET(box));
}

}  // namespace

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    return guard_callback("script dialog", FALSE, [&]() -> gboolean {
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
        MessageBoxContent content;
        const char* message = webkit_script_dialog_get_message(dialog);
        content.text = message != nullptr ? message : "";
        if (asks(dialog)) {
            content.type = GTK_MESSAGE_QUESTION;
            content.buttons = {{"取消", GTK_RESPONSE_CANCEL}, {accept_label(content.text), GTK_RESPONSE_OK}};
        } else {
            content.type = GTK_MESSAGE_INFO;
            content.buttons = {{"确定", GTK_RESPONSE_OK}};
        }
        content.default_response = GTK_RESPONSE_OK;
        GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
        GtkWidget* box =
            new_message_box(gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr, content);
        g_signal_connect(box, "response", G_CALLBACK(on_response), webkit_script_dialog_ref(dialog));
        gtk_widget_show(box);
        return TRUE;
    });
}

}  // namespace vexa
