#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace vexa {

struct MessageBoxButton {
    const char* label;
    int response;
};

// What a modal message box of the program shows.
struct MessageBoxContent {
    GtkMessageType type = GTK_MESSAGE_INFO;
    std::string text;
    std::string secondary;  // smaller text under `text`; none when empty
    std::vector<MessageBoxButton> buttons;
    int default_response = GTK_RESPONSE_NONE;  // the button Enter presses
};

// A modal message box over `parent`, titled with the program's name, not yet
// shown. Its "response" signal reports the button (Escape and closing the
// window give GTK_RESPONSE_DELETE_EVENT); the receiver destroys it. Main thread.
GtkWidget* new_message_box(GtkWindow* parent, const MessageBoxContent& content);

// Shows a message box with the one button "确定" and destroys it when it is answered.
void show_message(GtkWindow* parent, GtkMessageType type, const std::string& text,
                  const std::string& secondary);

}  // namespace vexa
