#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>

#include "lib/restart_limit.h"

namespace vexa {

class GtkShell;

// Brings the window's page back when its web process dies (an engine crash,
// the kernel's out-of-memory killer): says why on standard error, closes the
// dialogs the dead page had open (PageDialogs) and loads the page again,
// which starts a new web process; the page then asks the back end for its
// state as at any start. When the process dies again and again (kMostDeaths
// within kDeathWindow) loading once more would only go round in a loop: an
// error dialog asks whether to load the page again or to quit. Main thread
// only.
class PageRecovery {
  public:
    static constexpr std::size_t kMostDeaths = 3;
    static constexpr auto kDeathWindow = std::chrono::minutes(1);

    explicit PageRecovery(GtkShell& shell) : shell_(shell) {}
    ~PageRecovery();
    PageRecovery(const PageRecovery&) = delete;
    PageRecovery& operator=(const PageRecovery&) = delete;

    // From the web view's "web-process-terminated".
    void on_web_process_ended(WebKitWebProcessTerminationReason reason);

  private:
    static void on_answer(GtkDialog* box, gint response, gpointer self);
    static void on_box_destroyed(GtkWidget* box, gpointer self);
    static gboolean on_reload_due(gpointer self);
    void ask_user(WebKitWebProcessTerminationReason reason, std::size_t deaths);
    void load_again();

    GtkShell& shell_;
    RestartLimit deaths_{kMostDeaths, kDeathWindow};
    GtkWidget* question_ = nullptr;  // the error dialog, while it is shown
    guint reload_source_ = 0;        // the idle source that loads the page, while it waits
};

}  // namespace vexa
