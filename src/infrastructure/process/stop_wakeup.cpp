/*
 * Creates an eventfd only when the token can be stopped, and registers a callback that writes to
 * it, so poll() wakes on a stop.
 */
#include "infrastructure/process/stop_wakeup.h"

#include <sys/eventfd.h>

#include <cerrno>

namespace vexa {

StopWakeup::StopWakeup(const std::stop_token& stop) {
    // No stop possible: fd stays -1 and error stays 0.
    if (!stop.stop_possible()) return;
    fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd_) {
        error_ = errno;
        return;
    }
    on_stop_.emplace(stop, Wake{fd_.get()});
}

void StopWakeup::Wake::operator()() const noexcept { (void)::eventfd_write(fd, 1); }

}  // namespace vexa
