#include "services/queue/folder_lookups.h"

#include <asio/this_coro.hpp>
#include <filesystem>
#include <optional>
#include <set>

#include "infrastructure/runtime/backoff.h"
#include "infrastructure/runtime/meeting.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

// How long after a look refused on a place known not to answer the
// scheduler looks again: a refusal takes no thread, and the work that hangs
// there may be another's, whose end wakes nobody here.
constexpr std::chrono::milliseconds kRefusedLookAgain{2000};

// The answers of one pass, gathered from its looks as they end. The pass
// meets the last of them, or gives up on the rest at its patience.
struct Gathering {
    explicit Gathering(asio::any_io_executor executor)
        : all_answered(std::make_shared<Meeting<bool>>(std::move(executor))) {}

    // The look at `folder` answered, with its identity when it has one.
    void answered(const std::string& folder, std::optional<std::string> identity) {
        bool last = false;
        {
            std::lock_guard lock(mutex);
            if (identity) identities.emplace(folder, std::move(*identity));
            pending.erase(folder);
            last = pending.empty();
        }
        if (last) all_answered->give(true);
    }

    std::mutex mutex;
    std::map<std::string, std::string> identities;
    std::set<std::string> pending;  // looks that have not answered yet
    std::shared_ptr<Meeting<bool>> all_answered;
};

// Where the look runs: the folder as an absolute path in normal form. Rows
// hold absolute folders; any other text is taken from the working folder,
// as the look itself would.
std::string place_path(const std::string& folder) {
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(folder, error);
    if (error) path = std::filesystem::path("/") / folder;
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

FolderLookups::FolderLookups(Runtime& runtime, std::function<void()> wake)
    : runtime_(runtime), wake_(std::move(wake)) {}

namespace {

// One folder's look; its answer goes to `gathering`. The work clears its
// entry in `in_flight` when it ends and wakes the scheduler when the pass
// stopped waiting for it; a look that never ran clears it here.
asio::awaitable<void> look_at(Runtime& runtime, std::string folder, std::shared_ptr<Gathering> gathering,
                              std::function<void()> wake, std::function<void(const std::string&)> finish) {
    auto look = [folder, finish] {
        std::string identity = folder_identity(folder);
        finish(folder);
        return identity;
    };
    std::string path = place_path(folder);
    auto looked = co_await run_on_path(runtime, BlockingKind::queue, std::move(path), kPathAnswerLimit,
                                       std::move(look));
    if (!looked && looked.error().known) {
        // Refused without running: nothing else ends this look.
        finish(folder);
        gathering->answered(folder, std::nullopt);
        co_await sleep_for(kRefusedLookAgain);
        if (wake) wake();
        co_return;
    }
    gathering->answered(folder, looked ? std::optional<std::string>(std::move(*looked)) : std::nullopt);
}

}  // namespace

asio::awaitable<std::map<std::string, std::string>> FolderLookups::look_up(
    std::vector<std::string> folders, std::chrono::milliseconds patience) {
    auto executor = co_await asio::this_coro::executor;
    auto gathering = std::make_shared<Gathering>(executor);
    std::vector<std::string> started;
    {
        std::lock_guard lock(in_flight_->mutex);
        for (auto& folder : folders) {
            if (!in_flight_->looks.try_emplace(folder, false).second) continue;
            started.push_back(folder);
        }
    }
    if (started.empty()) co_return std::map<std::string, std::string>{};
    gathering->pending.insert(started.begin(), started.end());

    // Ends a folder's look; wakes the scheduler when its pass had stopped waiting for it.
    auto finish = [in_flight = in_flight_, wake = wake_](const std::string& folder) {
        bool late = false;
        {
            std::lock_guard lock(in_flight->mutex);
            auto found = in_flight->looks.find(folder);
            if (found == in_flight->looks.end()) return;
            late = found->second;
            in_flight->looks.erase(found);
        }
        if (late && wake) wake();
    };
    for (const auto& folder : started)
        runtime_.spawn("folder look", look_at(runtime_, folder, gathering, wake_, finish));

    (void)co_await take_within(gathering->all_answered, patience, false);

    std::map<std::string, std::string> identities;
    std::vector<std::string> unanswered;
    {
        std::lock_guard lock(gathering->mutex);
        identities = gathering->identities;
        unanswered.assign(gathering->pending.begin(), gathering->pending.end());
    }
    bool ended_meanwhile = false;
    {
        std::lock_guard lock(in_flight_->mutex);
        for (const auto& folder : unanswered) {
            if (auto found = in_flight_->looks.find(folder); found != in_flight_->looks.end())
                found->second = true;
            else
                ended_meanwhile = true;
        }
    }
    // A look ended between the patience and here: it saw no pass that stopped
    // waiting and woke nobody, so its folder's answer is taken up now.
    if (ended_meanwhile && wake_) wake_();
    co_return identities;
}

}  // namespace vexa
