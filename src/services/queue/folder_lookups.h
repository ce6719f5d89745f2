#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vexa {

class Runtime;

// Looks up what output folders are (folder_identity) for the scheduler's
// same-link-and-folder rule. Each look is a call on the user's path
// (run_on_path on the queue's share): a folder on a place known not to
// answer is refused at once without a thread, a look that hangs is given up
// on and holds no thread that later looks need, and the looks of one pass
// run side by side, so a pass waits at most its patience however many folders
// hang: a folder on a mount that stops answering holds up only the jobs that
// need it, never the claim of the others.
class FolderLookups {
  public:
    // `wake` is called (on any thread) when a folder left out of an answer
    // may answer now: a look that its pass stopped waiting for has ended, or
    // a while after a look was refused on a place known not to answer.
    FolderLookups(Runtime& runtime, std::function<void()> wake);

    // The identity of each of `folders` that answered within `patience`
    // (wall clock; kFolderPassPatience), by its text. A folder whose earlier
    // look still goes on is not looked at again (that would take another
    // thread) and is left out at once.
    asio::awaitable<std::map<std::string, std::string>> look_up(std::vector<std::string> folders,
                                                                std::chrono::milliseconds patience);

  private:
    struct InFlight {
        std::mutex mutex;
        std::map<std::string, bool> looks;  // folder text -> its pass stopped waiting for it
    };

    Runtime& runtime_;
    std::function<void()> wake_;
    std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
};

}  // namespace vexa
