// The look of GTK's own widgets follows the theme setting, and the desktop's
// colour scheme for "system" (the desktop's settings kept in memory).
#include "platform/native_theme.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "platform/gobject_ptr.h"

namespace vexa {
namespace {

class NativeThemeTest : public ::testing::Test {
  protected:
    // GTK is initialised once for the whole suite, and every test fails here when no display is
    // reachable.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display"; }

    void SetUp() override {
        // With the memory backend, the writes below stay inside this process; a fatal failure here
        // stops the test before anything is written.
        ASSERT_STREQ(g_getenv("GSETTINGS_BACKEND"), "memory") << "the desktop's settings must not be touched";
        desktop_.reset(g_settings_new("org.gnome.desktop.interface"));
        // Values in the memory backend last for the whole process, so each test starts from
        // "default" rather than from the previous test's scheme.
        set_desktop("default");
    }

    void set_desktop(const char* scheme) {
        ASSERT_TRUE(g_settings_set_string(desktop_.get(), "color-scheme", scheme));
        // Runs pending events without blocking, so the settings change notification reaches
        // NativeTheme before the caller checks the result.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    GObjectPtr<GSettings> desktop_;
};

TEST_F(NativeThemeTest, TheSettingDecidesAndSystemFollowsTheDesktop) {
    NativeTheme theme;
    struct Step {
        const char* setting;
        const char* desktop;
        bool dark;
    };
    const Step steps[] = {
        {"dark", "default", true},         {"light", "prefer-dark", false}, {"system", "prefer-dark", true},
        {"system", "prefer-light", false}, {"system", "default", false},    {"dark", "prefer-light", true},
        {"unknown", "prefer-dark", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.setting) + " on a desktop that says " + step.desktop);
        // The desktop's scheme is set before follow(), so each step checks the setting against an
        // already settled desktop.
        set_desktop(step.desktop);
        theme.follow(step.setting);
        EXPECT_EQ(NativeTheme::prefers_dark(), step.dark);
    }
}

TEST_F(NativeThemeTest, SystemFollowsTheDesktopWhileItChangesAndAFixedThemeDoesNot) {
    NativeTheme theme;
    theme.follow("system");
    set_desktop("prefer-dark");
    EXPECT_TRUE(NativeTheme::prefers_dark());
    set_desktop("default");
    EXPECT_FALSE(NativeTheme::prefers_dark());

    theme.follow("light");
    set_desktop("prefer-dark");
    EXPECT_FALSE(NativeTheme::prefers_dark());
}

}  // namespace
}  // namespace vexa
