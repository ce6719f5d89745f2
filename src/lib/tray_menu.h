#pragma once

#include <array>
#include <string_view>

namespace vexa {

class AppHandle;

struct TrayMenuItem {
    std::string_view id;  // empty for a separator
    std::string_view label;
};

struct TrayMenu {
    std::string_view id;
    std::string_view tooltip;
    std::array<TrayMenuItem, 7> items;
};

// The tray icon's menu, top to bottom.
const TrayMenu& tray_menu();

// Acts on a tray menu entry; an unknown id is ignored. Main thread.
void handle_tray_menu(AppHandle& app, std::string_view entry_id);

// Shows the main window, then tells the page to switch to `page`. Main thread.
void navigate_to_page(AppHandle& app, std::string_view page);

enum class ShortcutEvent { pressed, released };

// The handler of the global-shortcut service: a press opens the new-download page.
void handle_global_shortcut(AppHandle& app, ShortcutEvent event);

}  // namespace vexa
