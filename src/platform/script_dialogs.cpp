/*
 * Turns a WebKit script dialog into message-box content and turns the box's answer back. Confirm
 * and before-unload dialogs get Cancel and accept buttons; every other shown type gets a single OK
 * button. OK is the default response in both cases.
 */
#include "platform/script_dialogs.h"

#include <string_view>

namespace vexa {
namespace {

// The settings view's reset question: its accept button names the action.
constexpr std::string_view kResetQuestion = "确定恢复默认设置吗？下载目录、并发数、代理和主题都会重置。";

// Only an exact match with the reset question gets the specific label; any other confirm text gets
// the generic accept label.
const char* accept_label(std::string_view question) {
    return question == kResetQuestion ? "恢复默认" : "确定";
}

bool asks(WebKitScriptDialog* dialog) {
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    return type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
}

}  // namespace

bool shows_as_message_box(WebKitScriptDialog* dialog) {
    return webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT;
}

MessageBoxContent script_dialog_content(WebKitScriptDialog* dialog) {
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
    return content;
}

void answer_script_dialog(WebKitScriptDialog* dialog, gint response) {
    // Any response other than OK, including Cancel or closing the box, counts as declined. Closing
    // the dialog then lets the page's call return.
    if (asks(dialog)) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    webkit_script_dialog_close(dialog);
}

}  // namespace vexa
