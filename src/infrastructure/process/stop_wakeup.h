#pragma once

#include <optional>
#include <stop_token>

#include "infrastructure/process/unique_fd.h"

namespace vexa {

// A descriptor that becomes readable once a stop is asked of a token, so that
// a poll() for a child's pipes wakes up for the stop as well.
class StopWakeup {
  public:
    explicit StopWakeup(const std::stop_token& stop);
    StopWakeup(const StopWakeup&) = delete;
    StopWakeup& operator=(const StopWakeup&) = delete;

    // For poll(); -1 when no stop can come, or when making it failed.
    int fd() const { return fd_.get(); }
    // The errno of a descriptor that could not be made; 0 otherwise.
    int error() const { return error_; }

  private:
    struct Wake {
        int fd;
        void operator()() const noexcept;
    };

    // The descriptor is made before the callback that writes it, and goes after it.
    UniqueFd fd_;
    int error_ = 0;
    std::optional<std::stop_callback<Wake>> on_stop_;
};

}  // namespace vexa
