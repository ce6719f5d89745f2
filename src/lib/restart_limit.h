#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace vexa {

// Decides whether something that died should be started again by itself:
// yes, unless this death is the `most`-th within `within`, when starting it
// again would only go round in a loop and a person must decide.
class RestartLimit {
  public:
    using Clock = std::chrono::steady_clock;

    RestartLimit(std::size_t most, Clock::duration within);

    // Records a death at `now`; true when a restart may follow by itself.
    bool may_restart_after_death(Clock::time_point now);

    // Deaths recorded within `within` of `now`.
    std::size_t recent_deaths(Clock::time_point now) const;

    // Forgets every death: after a person chose to start again.
    void reset() { deaths_.clear(); }

  private:
    std::size_t most_;
    Clock::duration within_;
    std::deque<Clock::time_point> deaths_;  // oldest first, none older than `within_`
};

}  // namespace vexa
