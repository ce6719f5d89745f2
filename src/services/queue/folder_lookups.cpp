#include "services/queue/folder_lookups.h"

#include "services/queue/job_queue.h"

namespace vexa {

FolderLookups::FolderLookups(BlockingExecutor pool, std::function<void()> on_late_answer)
    : pool_(std::move(pool)), on_late_answer_(std::move(on_late_answer)) {}

asio::awaitable<std::map<std::string, std::string>> FolderLookups::look_up(std::vector<std::string> folders,
                                                                           std::chrono::milliseconds limit) {
    std::map<std::string, std::string> identities;
    for (auto& folder : folders) {
        if (identities.contains(folder)) continue;
        {
            std::lock_guard lock(in_flight_->mutex);
            if (!in_flight_->looks.try_emplace(folder, false).second) continue;
        }
        auto look = [folder, in_flight = in_flight_, on_late_answer = on_late_answer_] {
            std::string identity = folder_identity(folder);
            bool late = false;
            {
                std::lock_guard lock(in_flight->mutex);
                late = in_flight->looks[folder];
                in_flight->looks.erase(folder);
            }
            if (late && on_late_answer) on_late_answer();
            return identity;
        };
        auto identity = co_await run_blocking_within(pool_, limit, std::move(look));
        if (identity) {
            identities.emplace(std::move(folder), std::move(*identity));
            continue;
        }
        bool ended_meanwhile = false;
        {
            std::lock_guard lock(in_flight_->mutex);
            if (auto found = in_flight_->looks.find(folder); found != in_flight_->looks.end())
                found->second = true;
            else
                ended_meanwhile = true;
        }
        // The look ended between the limit and here: it saw no caller that
        // gave up and woke nobody, so the folder's answer is reported now.
        if (ended_meanwhile && on_late_answer_) on_late_answer_();
    }
    co_return identities;
}

}  // namespace vexa
