#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "infrastructure/runtime/blocking_call.h"

namespace vexa {

// Looks up what output folders are (folder_identity) for the scheduler's
// same-link-and-folder rule, on the queue's share of the blocking pool and
// never longer than a time limit: a folder on a mount that stops answering
// holds up only the jobs that need it, never the claim of the others.
class FolderLookups {
  public:
    // `on_late_answer` is called (on the blocking pool) when a look that its
    // caller gave up on has ended: the folder can be looked at again.
    FolderLookups(BlockingExecutor pool, std::function<void()> on_late_answer);

    // The identity of each of `folders` that answered within `limit`, by its
    // text. A folder whose earlier look still hangs is not looked at again
    // (that would take another thread) and is left out at once.
    asio::awaitable<std::map<std::string, std::string>> look_up(std::vector<std::string> folders,
                                                                std::chrono::milliseconds limit);

  private:
    struct InFlight {
        std::mutex mutex;
        std::map<std::string, bool> looks;  // folder text -> its caller gave up
    };

    BlockingExecutor pool_;
    std::function<void()> on_late_answer_;
    std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
};

}  // namespace vexa
