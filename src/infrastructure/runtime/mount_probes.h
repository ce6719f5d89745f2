#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "infrastructure/runtime/blocking_share.h"

namespace vexa {

// Looks at the mounts that calls given up on passed through, to tell which
// of them does not answer: a statfs of its root, each on a thread of its own
// share, one at a time per mount however many calls ask. A mount that does
// not answer holds one thread here until it does. Safe from any thread.
class MountProbes {
  public:
    struct Probe {
        std::chrono::steady_clock::time_point began;
        std::atomic<bool> ended = false;  // the mount answered (with its figures or an error)
    };

    explicit MountProbes(BlockingShare& share) : share_(share) {}

    // The look at `point` under way, or the last one when it ended less than
    // `fresh_for` ago; else a new one, started now.
    std::shared_ptr<const Probe> probe(const std::string& point, std::chrono::milliseconds fresh_for);

  private:
    BlockingShare& share_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Probe>> last_;  // by mount point: as many as there are mounts
};

}  // namespace vexa
