#pragma once

#include <webkit2/webkit2.h>

#include "platform/message_box.h"

namespace vexa {

// The page's alert and confirm boxes are shown as message boxes of the
// program (its name as title, Chinese buttons) instead of WebKit's own.
// Prompts keep WebKit's own box.
bool shows_as_message_box(WebKitScriptDialog* dialog);

// What the message box for `dialog` shows.
MessageBoxContent script_dialog_content(WebKitScriptDialog* dialog);

// Hands the box's answer (its response) to the page, which waits in its
// alert() or confirm() until then.
void answer_script_dialog(WebKitScriptDialog* dialog, gint response);

}  // namespace vexa
