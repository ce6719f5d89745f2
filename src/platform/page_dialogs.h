#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <list>
#include <memory>

#include "lib/command_request.h"
#include "lib/dialog_options.h"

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

    // Shows the native open-file or open-folder dialog; resolves `reply` with
    // the chosen path, or null when the user cancels.
    void choose_file(GtkWindow* parent, const DialogOptions& options, std::shared_ptr<CommandReply> reply);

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
};

}  // namespace vexa
