#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace vexa {

// How many calls on one place of the user's file systems (a mount, or a
// folder on the root file system) run at once. A mount that stops answering
// holds at most this many threads; calls beyond them wait without a thread.
inline constexpr std::size_t kCallsPerPlace = 4;

// The calls on each place of the user's file systems: at most `per_place`
// run at once, the others wait in turn, holding no thread, and start as the
// running ones end. Work on one mount that hangs can never take every thread
// of a share. Safe from any thread.
class PlaceLanes {
  public:
    using Start = std::function<void()>;

    explicit PlaceLanes(std::size_t per_place = kCallsPerPlace) : per_place_(per_place) {}

    // Calls `start` now when fewer than `per_place` calls of `place` run, or
    // once an earlier one has ended (from the thread that ends it). Each
    // started call must be ended with `leave`.
    void enter(const std::string& place, Start start);

    // A call on `place` has ended: the next one waiting there starts.
    void leave(const std::string& place);

    // The calls of `place` that run (started, not yet left).
    std::size_t running(const std::string& place) const;

  private:
    struct Lane {
        std::size_t running = 0;
        std::deque<Start> waiting;
    };
    const std::size_t per_place_;
    mutable std::mutex mutex_;
    std::map<std::string, Lane> lanes_;
};

}  // namespace vexa
