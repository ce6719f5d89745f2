/*
 * Wraps a thread's processor-time clock id so that other threads can read how much processor time
 * it has used.
 */
#include "infrastructure/runtime/thread_clock.h"

#include <pthread.h>

namespace vexa {

std::optional<ThreadClock> ThreadClock::of_this_thread() {
    clockid_t id{};
    if (::pthread_getcpuclockid(::pthread_self(), &id) != 0) return std::nullopt;
    return ThreadClock(id);
}

std::optional<std::chrono::nanoseconds> ThreadClock::used() const {
    timespec now{};
    if (::clock_gettime(id_, &now) != 0) return std::nullopt;
    // The timespec is joined into nanoseconds: 2 s and 500000000 ns give 2500000000 ns.
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace vexa
