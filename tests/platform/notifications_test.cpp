// Desktop notifications shown at once, on a session bus of the test's own
// that has no notification service (as in a desktop without one).
#include "platform/notifications.h"

#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vexa {
namespace {

using namespace std::chrono_literals;

void count_critical(const gchar*, GLogLevelFlags, const gchar*, gpointer criticals) {
    ++*static_cast<std::atomic<int>*>(criticals);
}

// Downloads that end together notify from threads of their own. libnotify
// shares its connection to the service without a lock: shown side by side,
// one thread freed the connection another was using, and GLib said
// "g_object_unref: assertion 'G_IS_OBJECT (object)' failed".
TEST(Notifications, ShownAtOnceTheyTakeTurnsWithLibnotify) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    std::atomic<int> criticals{0};
    const guint handler = g_log_set_handler(
        "GLib-GObject", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        count_critical, &criticals);

    Notifications notifications;
    constexpr std::size_t kAtOnce = 8;
    for (std::size_t i = 0; i < kAtOnce; ++i) notifications.show("下载完成", "clip " + std::to_string(i));
    auto until = std::chrono::steady_clock::now() + 60s;
    while (notifications.ended() < kAtOnce && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);

    EXPECT_EQ(notifications.ended(), kAtOnce);
    EXPECT_EQ(criticals.load(), 0);
    g_log_remove_handler("GLib-GObject", handler);
    g_test_dbus_stop(bus);
    g_object_unref(bus);
}

}  // namespace
}  // namespace vexa
