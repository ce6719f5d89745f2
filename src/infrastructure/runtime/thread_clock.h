#pragma once

#include <chrono>
#include <ctime>
#include <optional>

namespace vexa {

// The processor time one thread of this process has used. It grows only
// while the thread runs: a thread that waits in one call on a file system
// that does not answer keeps it still, while one whose calls are answered,
// however slowly, moves it on with every answer. Readable from any thread.
class ThreadClock {
  public:
    // The clock of the calling thread; none when the system has no such clock.
    static std::optional<ThreadClock> of_this_thread();

    // The time used so far; none once it cannot be read.
    std::optional<std::chrono::nanoseconds> used() const;

  private:
    explicit ThreadClock(clockid_t id) : id_(id) {}
    clockid_t id_;
};

}  // namespace vexa
