/*
 * Decides whether a path call's thread has been heard since the last look.
 */
#include "infrastructure/runtime/silence.h"

namespace vexa {

bool CallSilence::heard(const std::optional<ThreadClock>& worker, Clock::time_point phase_since,
                        Clock::time_point now) {
    std::optional<std::chrono::nanoseconds> used = worker ? worker->used() : std::nullopt;
    // A new phase counts as heard and restarts from its own start time, not from now. Without a
    // thread clock, used stays empty, so only phases reset the silence.
    if (phase_since != phase_seen_) {
        phase_seen_ = phase_since;
        still_.restart(used, phase_since);
        return true;
    }
    return still_.heard(used, now);
}

}  // namespace vexa
