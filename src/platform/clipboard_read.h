#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "lib/command_request.h"

namespace vexa {

// Answers `reply` with the text of the desktop's clipboard as a paste into
// one of `widget`'s text fields would take it: in whichever text form its
// owner offers (text/plain;charset=utf-8, UTF8_STRING, COMPOUND_TEXT or
// STRING, converted to UTF-8 by GTK), as clipboard_text_for_page keeps it;
// or with null when the clipboard holds no text (nothing, or only a
// picture). The page's own script engine reads only the text/plain forms.
// Main thread; returns at once: the owner's answer comes through the main
// loop, and GTK gives up on an owner that stops answering.
void read_clipboard_text(GtkWidget* widget, std::shared_ptr<CommandReply> reply);

}  // namespace vexa
