#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "infrastructure/runtime/runtime.h"
#include "lib/command_request.h"
#include "lib/dialog_options.h"
#include "platform/app_context.h"
#include "platform/gobject_ptr.h"
#include "platform/notifications.h"
#include "services/app/app_handle.h"
#include "services/app/app_state.h"

namespace vexa {

class MainThread;
class NativeTheme;
class PageDialogs;
class PageRecovery;
class Tray;
class ShortcutService;

// The desktop shell: one GtkApplication with the window "main" hosting the
// page in a WebKit web view, the command bridge, events, tray and shortcut.
// It is the application handle of the core.
class GtkShell final : public AppHandle {
  public:
    explicit GtkShell(AppContext context);
    ~GtkShell() override;

    // Runs the event loop; returns the exit code. Work handed to the main
    // thread after the loop has ended is freed without running.
    int run();

    // AppHandle
    Runtime& runtime() override { return *runtime_; }
    AppState& state() override { return state_; }
    std::string version() const override { return context_.package_info.version; }
    Result<std::filesystem::path> app_data_dir() const override;
    tl::expected<void, std::string> emit(std::string_view event,
                                         const nlohmann::ordered_json& payload) override;
    void show_main_window() override;
    void request_exit(int code) override;
    tl::expected<void, std::string> register_shortcut(const std::string& shortcut) override;
    void unregister_all_shortcuts() override;
    void apply_theme(const std::string& theme) override;
    tl::expected<void, std::string> build_tray(const TrayMenu& menu) override;
    asio::awaitable<Result<void>> reveal_in_explorer(std::string path) override;
    void show_error(const std::string& summary, const AppError& error) override;
    void notify(const std::string& summary, const std::string& body) override;

    // Used by the web view's callbacks.
    const AppContext& context() const { return context_; }
    const std::string& bridge_token() const { return bridge_token_; }
    WebKitWebView* web_view() const { return web_view_; }
    GtkWindow* main_window() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }
    PageRecovery& page_recovery() { return *page_recovery_; }
    PageDialogs& page_dialogs() { return *page_dialogs_; }
    const std::shared_ptr<MainThread>& main_thread() const { return main_thread_; }
    void handle_page_message(std::string_view message, std::shared_ptr<CommandReply> reply);
    void on_page_ready();

  private:
    static void on_activate(GtkApplication* application, gpointer self);
    // A start that cannot go on: says why on standard error and in a dialog,
    // with no window left behind, and ends the process with status 1.
    [[noreturn]] void fail_start(const std::string& reason);
    // As the process ends: the instance lock and the session bus go at once.
    void let_go_of_instance();
    void create_main_window();
    // On the main thread: sends every queued event to the page.
    void deliver_pending_events();
    void handle_shell_command(const std::string& name, const nlohmann::ordered_json& args,
                              std::shared_ptr<CommandReply> reply);
    // The page's file dialog, opened at its start path once that path has
    // been looked at off the main thread.
    void open_file_dialog(DialogOptions options, std::shared_ptr<CommandReply> reply);
    asio::awaitable<void> look_then_choose(DialogOptions options, std::shared_ptr<CommandReply> reply,
                                           std::uint64_t page);

    std::shared_ptr<MainThread> main_thread_;  // the thread that built the shell
    AppContext context_;
    std::unique_ptr<Runtime> runtime_;
    AppState state_;
    std::string bridge_token_;
    GObjectPtr<GtkApplication> application_;
    // The session bus connection that holds the application's name, kept from
    // activation: the application lets go of it before its run returns.
    GObjectPtr<GDBusConnection> bus_;
    GtkWidget* window_ = nullptr;        // owned by the application
    WebKitWebView* web_view_ = nullptr;  // owned by the window
    std::unique_ptr<PageRecovery> page_recovery_;
    std::unique_ptr<PageDialogs> page_dialogs_;  // what the page has open beside the window
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<ShortcutService> shortcuts_;
    std::unique_ptr<NativeTheme> native_theme_;  // made on the main thread at first use
    Notifications notifications_;
    std::mutex pending_events_mutex_;
    std::string pending_events_;  // comma-separated [name, payload] entries not yet sent
    bool set_up_ = false;
    bool automation_ = false;
    std::atomic<int> exit_code_ = 0;
};

}  // namespace vexa
