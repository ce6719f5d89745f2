#include "platform/shortcuts.h"

#include <fmt/format.h>
#include <keybinder.h>

#include "lib/shortcut_text.h"
#include "platform/callback_guard.h"

namespace vexa {
namespace {

void on_key(const char*, void* data) {
    guard_callback("global shortcut", [data] { (*static_cast<std::function<void()>*>(data))(); });
}

}  // namespace

ShortcutService::ShortcutService(std::function<void()> on_pressed) : on_pressed_(std::move(on_pressed)) {
    keybinder_init();
}

ShortcutService::~ShortcutService() { unregister_all(); }

tl::expected<void, std::string> ShortcutService::register_shortcut(const std::string& shortcut) {
    // The program has one shortcut: a new one replaces the grab of the old,
    // which would otherwise keep firing with nothing left to release it.
    unregister_all();
    auto accelerator = shortcut_to_accelerator(shortcut);
    if (!accelerator) return tl::unexpected(accelerator.error());
    if (!keybinder_bind(accelerator->c_str(), on_key, &on_pressed_))
        return tl::unexpected(fmt::format("the desktop refused the shortcut `{}`", shortcut));
    bound_ = *accelerator;
    return {};
}

void ShortcutService::unregister_all() {
    if (bound_.empty()) return;
    keybinder_unbind(bound_.c_str(), on_key);
    bound_.clear();
}

}  // namespace vexa
