/*
 * Keeps a sliding window of death times. Each recorded death first drops the deaths at least
 * `within` old, so the queue's size is the count inside the window.
 */
#include "lib/restart_limit.h"

namespace vexa {

RestartLimit::RestartLimit(std::size_t most, Clock::duration within) : most_(most), within_(within) {}

bool RestartLimit::may_restart_after_death(Clock::time_point now) {
    while (!deaths_.empty() && now - deaths_.front() >= within_) deaths_.pop_front();
    deaths_.push_back(now);
    // With most = 3, the third death within the window leaves three entries and returns false.
    return deaths_.size() < most_;
}

std::size_t RestartLimit::recent_deaths(Clock::time_point now) const {
    std::size_t count = 0;
    for (auto death : deaths_)
        if (now - death < within_) ++count;
    return count;
}

}  // namespace vexa
