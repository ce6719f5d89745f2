#pragma once

#include <webkit2/webkit2.h>

namespace vexa {

// Shows the page's alert and confirm boxes as message boxes of the program
// (its name as title, Chinese buttons) instead of WebKit's own. Connect to
// the web view's "script-dialog" signal. Prompts keep WebKit's own box.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data);

}  // namespace vexa
