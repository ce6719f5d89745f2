#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "models/app_error.h"
#include "services/app/app_state.h"

namespace vexa {

class Runtime;
struct TrayMenu;

// The running application as the core sees it: a reference to the window
// shell that tasks hold to emit events, reach the window, look up shared
// states and request the exit. The shell implements it; tests fake it.
// Every member may be called from any thread unless it says otherwise.
class AppHandle {
  public:
    virtual ~AppHandle() = default;

    virtual Runtime& runtime() = 0;
    virtual AppState& state() = 0;

    // The application's own version (a semantic version text).
    virtual std::string version() const = 0;

    // The per-user application data directory; it is not created here.
    virtual Result<std::filesystem::path> app_data_dir() const = 0;

    // Sends an event to every listener of the page; the error text says why it could not be sent.
    virtual tl::expected<void, std::string> emit(std::string_view event,
                                                 const nlohmann::ordered_json& payload) = 0;

    // Main thread only.
    virtual void show_main_window() = 0;

    // Ends the event loop with `code`; when that cannot be delivered, ends the process at once.
    virtual void request_exit(int code) = 0;

    // Global shortcut in "Ctrl+Alt+N" notation. Carried out on the main
    // thread; a call from another thread waits for it.
    virtual tl::expected<void, std::string> register_shortcut(const std::string& shortcut) = 0;
    virtual void unregister_all_shortcuts() = 0;

    // Gives the window's native widgets (menus, the open list of a select,
    // dialogs) the look of the theme setting: "dark", "light" or "system".
    // Does not wait for the main thread.
    virtual void apply_theme(const std::string& theme) = 0;

    // Builds the tray icon with its menu. Main thread only.
    virtual tl::expected<void, std::string> build_tray(const TrayMenu& menu) = 0;

    // Shows a file selected in its folder, or opens a folder, in the file
    // manager. Completes once the file manager, or else the folder's default
    // handler, has taken the request: fails with `path_missing`, or with
    // `reveal_failed` when neither did. No thread waits meanwhile.
    virtual asio::awaitable<Result<void>> reveal_in_explorer(std::string path) = 0;

    // Brings the window forward with a modal message box: `summary` over the
    // error's message and detail. Returns at once; safe from any thread.
    virtual void show_error(const std::string& summary, const AppError& error) = 0;

    // A desktop notification; silently dropped when the desktop has no notification service.
    virtual void notify(const std::string& summary, const std::string& body) = 0;
};

}  // namespace vexa
