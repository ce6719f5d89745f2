/*
 * Shows each notification on a detached thread that keeps the shared Turns alive for its whole
 * run, so the lock and the counter outlive the Notifications object.
 */
#include "platform/notifications.h"

#include <libnotify/notify.h>

#include <thread>

#include "platform/callback_guard.h"
#include "platform/gobject_ptr.h"

namespace vexa {

void Notifications::show(std::string summary, std::string body) {
    std::thread([turns = turns_, summary = std::move(summary), body = std::move(body)] {
        guard_callback("notification", [&] {
            std::lock_guard turn(turns->mutex);
            std::call_once(turns->initialised, [] { notify_init("Vexa GUI"); });
            GObjectPtr<NotifyNotification> notification(
                notify_notification_new(summary.c_str(), body.c_str(), nullptr));
            notify_notification_show(notification.get(), nullptr);  // fails fast without a daemon
        });
        // Counted outside the guard, once the lock has been released.
        ++turns->ended;
    }).detach();
}

}  // namespace vexa
