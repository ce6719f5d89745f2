/*
 * Defines the tray icon's fixed menu and routes its entries and the global shortcut to the app.
 * Every page switch goes through navigate_to_page, which raises the main window before emitting
 * the navigation event, so the page is on screen when it changes. Opening the download folder is
 * handed to the app's runtime rather than done inside the handler.
 */
#include "lib/tray_menu.h"

#include <fmt/format.h>

#include "infrastructure/log/log.h"
#include "infrastructure/runtime/runtime.h"
#include "services/app/app_handle.h"
#include "services/app/app_quit.h"
#include "services/reveal/open_download_dir.h"

namespace vexa {

const TrayMenu& tray_menu() {
    // Built once on first call and kept for the program's life; the entries with an empty id and
    // label are the separators, and the seven entries fill the array exactly.
    static const TrayMenu menu{
        "main-tray",
        "Vexa GUI",
        {{
            {"show", "显示窗口"},
            {"", ""},
            {"new-download", "新建下载"},
            {"settings", "设置"},
            {"open-download-dir", "打开下载目录"},
            {"", ""},
            {"quit", "退出"},
        }},
    };
    return menu;
}

void navigate_to_page(AppHandle& app, std::string_view page) {
    app.show_main_window();
    // A failed emit is only logged: the window stays shown even though the page never switches.
    if (auto sent = app.emit("app:navigate", nlohmann::ordered_json(std::string(page))); !sent)
        log_line("tray", fmt::format("emit {} failed: {}", "app:navigate", sent.error()));
}

void handle_tray_menu(AppHandle& app, std::string_view entry_id) {
    if (entry_id == "show") {
        app.show_main_window();
    } else if (entry_id == "new-download") {
        navigate_to_page(app, "new");
    } else if (entry_id == "settings") {
        navigate_to_page(app, "settings");
    } else if (entry_id == "open-download-dir") {
        // The runtime spawns what open_download_dir(app) returns under this name, so the menu
        // handler returns without waiting for the folder to open.
        app.runtime().spawn("open download folder", open_download_dir(app));
    } else if (entry_id == "quit") {
        quit_application(app);
    }
}

void handle_global_shortcut(AppHandle& app, ShortcutEvent event) {
    // A release does nothing, so one press followed by a release opens the page once.
    if (event == ShortcutEvent::pressed) navigate_to_page(app, "new");
}

}  // namespace vexa
