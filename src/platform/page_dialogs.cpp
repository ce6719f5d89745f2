#include "platform/page_dialogs.h"

#include <algorithm>
#include <utility>

#include "platform/callback_guard.h"
#include "platform/dialogs.h"
#include "platform/message_box.h"
#include "platform/script_dialogs.h"

namespace vexa {
namespace {

// Takes the entry that is `raw` out of `entries`; null when it is not there.
template <class Entry>
std::unique_ptr<Entry> take(std::list<std::unique_ptr<Entry>>& entries, const void* raw) {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [raw](const std::unique_ptr<Entry>& entry) { return entry.get() == raw; });
    if (found == entries.end()) return nullptr;
    std::unique_ptr<Entry> entry = std::move(*found);
    entries.erase(found);
    return entry;
}

}  // namespace

// One file chooser; closing the entry closes the chooser, and drops its
// reply when it was not answered.
struct PageDialogs::Chooser {
    Chooser(PageDialogs* owner, GtkFileChooserNative* dialog, std::shared_ptr<CommandReply> reply)
        : owner(owner), dialog(dialog), reply(std::move(reply)) {}
    Chooser(const Chooser&) = delete;
    Chooser& operator=(const Chooser&) = delete;

    PageDialogs* owner;
    GtkFileChooserNative* dialog;  // our reference
    std::shared_ptr<CommandReply> reply;
    bool answered = false;

    ~Chooser() {
        g_signal_handlers_disconnect_by_data(dialog, this);
        // An answered chooser has hidden itself.
        if (!answered) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
        g_object_unref(dialog);
    }
};

// One message box of alert() or confirm(); closing the entry closes the box
// and lets the page's call return, answered as if cancelled.
struct PageDialogs::ScriptBox {
    ScriptBox(PageDialogs* owner, GtkWidget* box, WebKitScriptDialog* dialog)
        : owner(owner), box(box), dialog(dialog) {}
    ScriptBox(const ScriptBox&) = delete;
    ScriptBox& operator=(const ScriptBox&) = delete;

    PageDialogs* owner;
    GtkWidget* box;              // our reference
    WebKitScriptDialog* dialog;  // our reference
    bool answered = false;

    ~ScriptBox() {
        g_signal_handlers_disconnect_by_data(box, this);
        if (!answered) webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
        gtk_widget_destroy(box);
        g_object_unref(box);
    }
};

PageDialogs::PageDialogs() = default;

PageDialogs::~PageDialogs() { close_all(); }

void PageDialogs::choose_file(GtkWindow* parent, const DialogOptions& options, DialogStart start,
                              std::shared_ptr<CommandReply> reply, std::uint64_t page) {
    if (page != page_) return;
    auto entry = std::make_unique<Chooser>(this, new_file_chooser(parent, options, start), std::move(reply));
    g_signal_connect(entry->dialog, "response", G_CALLBACK(on_chooser_answer), entry.get());
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(entry->dialog);
    choosers_.push_back(std::move(entry));
    gtk_native_dialog_show(dialog);
}

void PageDialogs::on_chooser_answer(GtkNativeDialog*, gint response, gpointer data) {
    auto* raw = static_cast<Chooser*>(data);
    guard_callback("file dialog answer", [&] {
        std::unique_ptr<Chooser> chooser = take(raw->owner->choosers_, raw);
        if (!chooser) return;
        chooser->answered = true;
        auto answer = chosen_path_json(chooser->dialog, response);
        if (answer)
            chooser->reply->resolve(std::move(*answer));
        else
            chooser->reply->reject(std::move(answer.error()));
    });
}

void PageDialogs::show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog) {
    GtkWidget* box = new_message_box(parent, script_dialog_content(dialog));
    auto entry =
        std::make_unique<ScriptBox>(this, GTK_WIDGET(g_object_ref(box)), webkit_script_dialog_ref(dialog));
    g_signal_connect(box, "response", G_CALLBACK(on_script_box_answer), entry.get());
    script_boxes_.push_back(std::move(entry));
    gtk_widget_show(box);
}

void PageDialogs::on_script_box_answer(GtkDialog*, gint response, gpointer data) {
    auto* raw = static_cast<ScriptBox*>(data);
    guard_callback("script dialog answer", [&] {
        std::unique_ptr<ScriptBox> box = take(raw->owner->script_boxes_, raw);
        if (!box) return;
        answer_script_dialog(box->dialog, response);
        box->answered = true;
    });
}

std::size_t PageDialogs::close_all() {
    ++page_;
    std::size_t open = choosers_.size() + script_boxes_.size();
    // Taken out first: closing one must not reach a list being emptied.
    auto choosers = std::exchange(choosers_, {});
    auto script_boxes = std::exchange(script_boxes_, {});
    return open;
}

}  // namespace vexa
