#include "platform/clipboard_read.h"

#include <string>
#include <utility>

#include "lib/clipboard_text.h"
#include "models/json_writer.h"
#include "platform/callback_guard.h"

namespace vexa {
namespace {

// What one read carries through GTK until the clipboard's owner answers.
struct PendingRead {
    std::shared_ptr<CommandReply> reply;
};

// The page's answer: the text as it is given to the page, or null for a
// clipboard without text.
std::string answer_json(const gchar* text) {
    if (text == nullptr) return "null";
    return write_json(nlohmann::ordered_json(clipboard_text_for_page(text)));
}

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<PendingRead> read(static_cast<PendingRead*>(data));
    bool answered = guard_callback("clipboard text", false, [&] {
        read->reply->resolve(answer_json(text));
        return true;
    });
    if (!answered)
        guard_callback("clipboard text refusal", [&] { read->reply->reject("\"internal error\""); });
}

}  // namespace

void read_clipboard_text(GtkWidget* widget, std::shared_ptr<CommandReply> reply) {
    auto read = std::make_unique<PendingRead>(PendingRead{std::move(reply)});
    GtkClipboard* clipboard =
        gtk_clipboard_get_for_display(gtk_widget_get_display(widget), GDK_SELECTION_CLIPBOARD);
    // GTK calls back once, also for an owner that never answers (after its
    // own time-out); the callback takes the read back. A read still waiting
    // when the loop ends is left to the ending process, as the loop's other work.
    gtk_clipboard_request_text(clipboard, on_clipboard_text, read.release());
}

}  // namespace vexa
