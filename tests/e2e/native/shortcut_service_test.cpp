// The global shortcut's key grabs on a real X display (run under Xvfb),
// pressed with xdotool.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/shortcuts.h"

namespace vexa {
namespace {

class ShortcutServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display"; }

    // Presses `keys` and waits until the press count reaches `expected`.
    // X delivers key events in order, so once the last press has counted,
    // every earlier press has been seen too.
    void press(const std::string& keys) {
        const std::string command = "xdotool key --clearmodifiers " + keys;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    bool wait_for_presses(int expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (presses_ < expected && std::chrono::steady_clock::now() < deadline) {
            // Let the X server answer, then run what it sent.
            gdk_display_sync(gdk_display_get_default());
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(5000);
        }
        return presses_ == expected;
    }

    int presses_ = 0;
    ShortcutService service_{[this] { ++presses_; }};
};

TEST_F(ShortcutServiceTest, ANewShortcutReleasesTheOldOne) {
    ASSERT_TRUE(service_.register_shortcut("Ctrl+Alt+N"));
    press("ctrl+alt+n");
    ASSERT_TRUE(wait_for_presses(1));

    ASSERT_TRUE(service_.register_shortcut("Ctrl+Alt+M"));
    press("ctrl+alt+n");  // released: must not count
    press("ctrl+alt+m");
    ASSERT_TRUE(wait_for_presses(2));
    EXPECT_EQ(presses_, 2) << "the old combination still fires";

    // Registering the same shortcut again keeps exactly one grab.
    ASSERT_TRUE(service_.register_shortcut("Ctrl+Alt+M"));
    press("ctrl+alt+m");
    ASSERT_TRUE(wait_for_presses(3));
}

TEST_F(ShortcutServiceTest, AFailedRegistrationLeavesNoShortcut) {
    ASSERT_TRUE(service_.register_shortcut("Ctrl+Alt+N"));
    EXPECT_FALSE(service_.register_shortcut("Ctrl+Alt+Nope"));
    ASSERT_TRUE(service_.register_shortcut("Ctrl+Alt+K"));
    service_.unregister_all();
    ASSERT_TRUE(service_.register_shortcut("Ctrl+Alt+J"));
    press("ctrl+alt+n");
    press("ctrl+alt+k");
    press("ctrl+alt+j");
    ASSERT_TRUE(wait_for_presses(1));
    EXPECT_EQ(presses_, 1);
}

}  // namespace
}  // namespace vexa
