#include "services/jobs/rowless_file_deletion.h"

#include <fmt/format.h>

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "infrastructure/log/log.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "services/app/app_handle.h"
#include "services/jobs/file_holders.h"
#include "services/jobs/job_file_deletion.h"
#include "services/jobs/known_files.h"
#include "services/jobs/owed_deletions.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// The pauses between tries at a place that does not answer: short at first,
// since a share often answers again soon; a try at a place known not to
// answer is refused at once and takes no thread.
constexpr std::chrono::seconds kFirstPause{1};
constexpr std::chrono::seconds kLongestPause{30};

// A job whose row is gone, with what the remaining jobs hold of its files.
struct RowlessJob {
    Job job;
    std::vector<Job> others;
};

using Reports = std::vector<std::pair<std::string, DeletionReport>>;

// What one try at the deletions of some jobs did.
struct Try {
    std::vector<Job> left;  // still owed: their place did not answer, or what others hold is unknown
    std::optional<std::string> stalled;  // the first place's hang, described
};

// Deletes the files of one place's jobs on that place.
asio::awaitable<tl::expected<Reports, PathStall>> delete_at_place(std::shared_ptr<JobQueue> queue,
                                                                  Runtime& runtime,
                                                                  std::vector<RowlessJob> rowless,
                                                                  OnHangingPlace on_hanging) {
    std::string folder = rowless.front().job.output_dir;
    // The queue outlives the wait (this frame holds it); the work must not
    // hold it itself, or its last release could come after the runtime.
    auto remove = [reservations = &queue->file_reservations(), rowless = std::move(rowless)] {
        Reports reports;
        for (const auto& gone : rowless)
            reports.emplace_back(gone.job.id, delete_job_files(gone.job, gone.others, *reservations));
        return reports;
    };
    co_return co_await run_on_path(runtime, BlockingKind::file_deletion, std::move(folder), kPathAnswerLimit,
                                   std::move(remove), on_hanging);
}

// What a deletion that answered did: what stayed is logged, what is gone is
// no longer known to hold its video, and the deletion is no longer owed.
asio::awaitable<void> settle(DbPool db, Reports reports) {
    std::vector<std::string> done;
    for (auto& [id, report] : reports) {
        for (const auto& kept : report.kept) log_line("jobs", fmt::format("job {}: file kept: {}", id, kept));
        auto forgotten =
            co_await forget_known(db, std::move(report.gone_files), std::move(report.gone_downloads));
        if (!forgotten) {
            // Owed still: the next start finds the files gone and forgets them then.
            log_line("jobs", "forgetting deleted files failed: " + format_app_error(forgotten.error()));
            continue;
        }
        done.push_back(id);
    }
    if (done.empty()) co_return;
    if (auto settled = co_await settle_owed_deletions(db, std::move(done)); !settled)
        log_line("jobs", "dropping finished deletions failed: " + format_app_error(settled.error()));
}

// One try at the deletions of `jobs`, place by place.
asio::awaitable<Try> try_deletions(std::shared_ptr<JobQueue> queue, AppHandle& app, std::vector<Job> jobs,
                                   OnHangingPlace on_hanging) {
    Try tried;
    std::map<std::string, std::vector<RowlessJob>> by_place;
    for (auto& job : jobs) {
        auto others = co_await find_file_holders(queue->db(), files_query(job));
        if (!others) {  // what others hold is unknown: nothing goes yet
            tried.left.push_back(std::move(job));
            continue;
        }
        std::string place = app.runtime().hanging_places().place_of(job.output_dir);
        by_place[place].push_back(RowlessJob{std::move(job), std::move(*others)});
    }
    for (auto& [place, rowless] : by_place) {
        std::vector<Job> owed;
        for (const auto& gone : rowless) owed.push_back(gone.job);
        const std::string folder = owed.front().output_dir;
        auto reports = co_await delete_at_place(queue, app.runtime(), std::move(rowless), on_hanging);
        if (!reports) {
            if (!tried.stalled) tried.stalled = describe_stall(folder, reports.error(), kPathAnswerLimit);
            std::move(owed.begin(), owed.end(), std::back_inserter(tried.left));
            continue;
        }
        co_await settle(queue->db(), std::move(*reports));
    }
    co_return tried;
}

// Tries the deletions of `jobs` again until each place has answered, after
// `pause` and then after pauses that grow.
asio::awaitable<void> finish_later(std::shared_ptr<JobQueue> queue, AppHandle& app, std::vector<Job> jobs,
                                   std::chrono::seconds pause) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!jobs.empty()) {
        if (pause > 0s) {
            timer.expires_after(pause);
            co_await timer.async_wait(asio::use_awaitable);
        }
        pause = std::clamp(pause * 2, kFirstPause, kLongestPause);
        const std::size_t owed = jobs.size();
        auto tried = co_await try_deletions(queue, app, std::move(jobs), OnHangingPlace::refuse);
        if (tried.left.size() < owed)
            log_line("jobs",
                     fmt::format("deleted the files of {} removed job(s) that waited for their folder",
                                 owed - tried.left.size()));
        jobs = std::move(tried.left);
    }
}

asio::awaitable<void> finish_owed(std::shared_ptr<JobQueue> queue, AppHandle& app) {
    auto owed = co_await owed_deletions(queue->db());
    if (!owed) {
        log_line("start", "reading the deletions still owed failed: " + format_app_error(owed.error()));
        co_return;
    }
    if (owed->empty()) co_return;
    log_line("start",
             fmt::format("deleting the files of {} removed job(s) left from an earlier run", owed->size()));
    co_await finish_later(std::move(queue), app, std::move(*owed), 0s);
}

}  // namespace

asio::awaitable<Result<void>> delete_files_of(std::shared_ptr<JobQueue> queue, AppHandle& app,
                                              std::vector<Job> jobs) {
    // The rows are gone and the caller is committed: a place known not to
    // answer gets the work all the same, done once it answers.
    auto tried = co_await try_deletions(queue, app, std::move(jobs), OnHangingPlace::hand_over);
    if (!tried.left.empty())
        app.runtime().spawn("owed deletions", finish_later(queue, app, std::move(tried.left), kFirstPause));
    if (!tried.stalled) co_return Result<void>{};
    co_return fail(with_detail(new_app_error("invalid_output_dir", "下载目录不可用"),
                               fmt::format("{}；任务已删除，文件将在它恢复响应后删除", *tried.stalled)));
}

void finish_owed_deletions(std::shared_ptr<JobQueue> queue, AppHandle& app) {
    app.runtime().spawn("owed deletions at start", finish_owed(std::move(queue), app));
}

}  // namespace vexa
