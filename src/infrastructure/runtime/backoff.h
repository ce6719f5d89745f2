#pragma once

#include <algorithm>
#include <asio/awaitable.hpp>
#include <chrono>

namespace vexa {

// The delays between tries of an operation that waits for an outside
// condition to clear (a database locked by another process, a full disk):
// the first delay, then twice the one before, never more than `longest`.
class Backoff {
  public:
    using Delay = std::chrono::milliseconds;

    constexpr Backoff(Delay first, Delay longest) : first_(first), longest_(longest), next_(first) {}

    // The delay before the next try; each call doubles the following one.
    Delay next() {
        Delay delay = next_;
        next_ = std::min(next_ * 2, longest_);
        return delay;
    }

    // Starts again from the first delay (the operation succeeded).
    void reset() { next_ = first_; }

  private:
    Delay first_;
    Delay longest_;
    Delay next_;
};

// Suspends the calling coroutine for `delay` on its own executor.
asio::awaitable<void> sleep_for(std::chrono::milliseconds delay);

}  // namespace vexa
