/*
 * Recovers the page after its web process dies: each death is checked against a RestartLimit, the
 * dead page's dialogs are closed, and the page is loaded again from an idle callback or, once
 * deaths come too close together, an error box asks the user to load it again or to quit.
 * question_ is set while that box exists and cleared by its "destroy" handler, so deaths while it
 * is shown only close dialogs. reload_source_ keeps at most one reload pending. The destructor
 * disconnects the box's handlers and removes a pending idle source, so neither can call into a
 * destroyed object.
 */
#include "platform/page_recovery.h"

#include <fmt/format.h>

#include "infrastructure/log/log.h"
#include "platform/callback_guard.h"
#include "platform/gtk_shell.h"
#include "platform/message_box.h"
#include "platform/page_dialogs.h"
#include "platform/web_view.h"
#include "services/app/app_quit.h"

namespace vexa {
namespace {

// Response ids of the two buttons; both are positive, so they cannot match GTK's predefined
// responses, which are negative, such as the one sent when the window manager closes the box.
enum Answer { kQuit = 1, kLoadAgain = 2 };

// English reason for the log line; a value outside the three known cases falls through to the
// generic wording.
const char* why_for_log(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended by the program";
    }
    return "ended";
}

// The same reason, worded for the user; it goes into the box's secondary text.
const char* why_for_user(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "崩溃";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "内存超出限制";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "被程序结束";
    }
    return "意外退出";
}

}  // namespace

PageRecovery::~PageRecovery() {
    if (question_ != nullptr) g_signal_handlers_disconnect_by_data(question_, this);
    if (reload_source_ != 0) g_source_remove(reload_source_);
}

void PageRecovery::on_web_process_ended(WebKitWebProcessTerminationReason reason) {
    // The clock is read once, so the restart decision and the count in the messages are both taken
    // at the same instant.
    auto now = RestartLimit::Clock::now();
    bool may_restart = deaths_.may_restart_after_death(now);
    std::size_t recent = deaths_.recent_deaths(now);
    // What the dead page opened answers no page: it goes before the page comes back.
    if (std::size_t closed = shell_.page_dialogs().close_all(); closed > 0)
        log_line("shell", fmt::format("closed {} dialog(s) of the page whose web process ended", closed));
    if (question_ != nullptr) return;  // the user decides already
    if (!may_restart) {
        log_line("shell",
                 fmt::format("the page's web process {} ({} times within {} s): asking whether to "
                             "load the page again",
                             why_for_log(reason), recent, std::chrono::seconds(kDeathWindow).count()));
        ask_user(reason, recent);
        return;
    }
    log_line("shell", fmt::format("the page's web process {} ({} within {} s): loading the page again",
                                  why_for_log(reason), recent, std::chrono::seconds(kDeathWindow).count()));
    load_again();
}

void PageRecovery::load_again() {
    // From the main loop, not from inside the engine's own handling of the
    // death, which is not over when it tells of it.
    if (reload_source_ == 0) reload_source_ = g_idle_add(on_reload_due, this);
}

// reload_source_ is cleared before loading, so a death during load_page can schedule a fresh
// reload; returning G_SOURCE_REMOVE makes each scheduled reload run once.
gboolean PageRecovery::on_reload_due(gpointer data) {
    auto* self = static_cast<PageRecovery*>(data);
    self->reload_source_ = 0;
    guard_callback("page reload", [&] { load_page(self->shell_); });
    return G_SOURCE_REMOVE;
}

// The main window is shown first so the box has a visible parent. Answers arrive through the
// "response" signal rather than a nested loop, and "Load again" is the default response. The text
// states the window in seconds (60) and the number of recent deaths.
void PageRecovery::ask_user(WebKitWebProcessTerminationReason reason, std::size_t deaths) {
    MessageBoxContent content;
    content.type = GTK_MESSAGE_ERROR;
    content.text = "窗口内容无法显示";
    content.secondary = fmt::format(
        "显示窗口内容的网页进程在 {} 秒内 {} 次意外退出（最近一次：{}）。可以重新加载页面，或退出程序。",
        std::chrono::seconds(kDeathWindow).count(), deaths, why_for_user(reason));
    content.buttons = {{"退出", kQuit}, {"重新加载", kLoadAgain}};
    content.default_response = kLoadAgain;
    shell_.show_main_window();
    question_ = new_message_box(shell_.main_window(), content);
    g_signal_connect(question_, "response", G_CALLBACK(on_answer), this);
    g_signal_connect(question_, "destroy", G_CALLBACK(on_box_destroyed), this);
    gtk_widget_show(question_);
}

// Destroying the box first fires "destroy", which clears question_, so the quit or reload that
// follows finds no question pending. Every response other than kQuit resets deaths_ before loading
// again, so deaths after that answer are counted afresh.
void PageRecovery::on_answer(GtkDialog* box, gint response, gpointer data) {
    auto* self = static_cast<PageRecovery*>(data);
    guard_callback("page recovery answer", [&] {
        gtk_widget_destroy(GTK_WIDGET(box));
        if (response == kQuit) {
            log_line("shell", "quitting: the page could not be shown");
            quit_application(self->shell_);
            return;
        }
        // Closing the dialog leaves no way back to a working window but this.
        log_line("shell", "loading the page again, as asked");
        self->deaths_.reset();
        self->load_again();
    });
}

// Runs on every destruction of the box, whether from on_answer or elsewhere, so question_ stops
// pointing at a freed widget.
void PageRecovery::on_box_destroyed(GtkWidget*, gpointer data) {
    static_cast<PageRecovery*>(data)->question_ = nullptr;
}

}  // namespace vexa
