#pragma once

#include <functional>
#include <string>
#include <tl/expected.hpp>

namespace vexa {

// The global keyboard shortcut of the desktop (X11 key grabs). Main thread.
class ShortcutService {
  public:
    explicit ShortcutService(std::function<void()> on_pressed);
    ~ShortcutService();

    ShortcutService(const ShortcutService&) = delete;
    ShortcutService& operator=(const ShortcutService&) = delete;

    // `shortcut` in "Ctrl+Alt+N" notation. Releases the shortcut registered
    // before, also when the new one fails.
    tl::expected<void, std::string> register_shortcut(const std::string& shortcut);
    void unregister_all();

  private:
    std::function<void()> on_pressed_;
    std::string bound_;  // accelerator currently grabbed, empty when none
};

}  // namespace vexa
