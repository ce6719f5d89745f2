#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

#include "lib/command_request.h"
#include "lib/dialog_options.h"
#include "platform/dialogs.h"

namespace vexa {

// The windows the page has open beside the main window: its file choosers
// and the message boxes of its alert() and confirm(). Each belongs to the
// page that opened it. When that page's web process dies, close_all() closes
// them: a choice made in one would go to no page, and the page loaded again
// could open another over it. Their answers are dropped; a reply left
// unanswered goes with its page. Main thread only.
class PageDialogs {
  public:
    PageDialogs();
    ~PageDialogs();
    PageDialogs(const PageDialogs&) = delete;
    PageDialogs& operator=(const PageDialogs&) = delete;

    // Which page asks: it changes with every close_all(), when a page died.
    std::uint64_t page() const { return page_; }

    // Shows the native open-file or open-folder dialog, opened as `start`
    // says its default path is; resolves `reply` with the chosen path, or
    // null when the user cancels. A page that died since it asked (`page`)
    // gets no dialog: its reply is dropped.
    void choose_file(GtkWindow* parent, const DialogOptions& options, DialogStart start,
                     std::shared_ptr<CommandReply> reply, std::uint64_t page);

    // Shows the page's alert() or confirm() in a message box over `parent`.
    void show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog);

    // Closes every one still open, unanswered. Returns how many were open.
    std::size_t close_all();

  private:
    struct Chooser;
    struct ScriptBox;
    static void on_chooser_answer(GtkNativeDialog* dialog, gint response, gpointer chooser);
    static void on_script_box_answer(GtkDialog* box, gint response, gpointer script_box);

    std::list<std::unique_ptr<Chooser>> choosers_;
    std::list<std::unique_ptr<ScriptBox>> script_boxes_;
    std::uint64_t page_ = 0;
};

}  // namespace vexa
