#include "services/queue/queue_scheduler.h"

#include <fmt/format.h>

#include <exception>

#include "infrastructure/db/clock.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/backoff.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/runtime/silence.h"
#include "models/job_stage.h"
#include "services/app/app_handle.h"
#include "services/queue/folder_lookups.h"
#include "services/queue/job_claim.h"
#include "services/queue/job_control.h"

namespace vexa {
namespace {

// A claim that the database refused (locked by another program, a full disk)
// is tried again on a timer: no command may be needed to move the queue on.
constexpr Backoff kClaimRetryBackoff(std::chrono::seconds(1), std::chrono::seconds(15));
// A worker whose job row cannot be read or written waits for the database to
// answer again: its job must not stay active with no process behind it.
constexpr Backoff kWorkerRetryBackoff(std::chrono::milliseconds(500), std::chrono::seconds(15));

void report_claim_failure(const AppError& error) {
    log_line("queue", fmt::format("queue claim failed: {}", format_app_error_with_detail(error)));
}

enum class ClaimResult { started, nothing_to_start, failed };

asio::awaitable<void> wake_after(std::shared_ptr<JobQueue> queue, std::chrono::milliseconds delay) {
    co_await sleep_for(delay);
    queue->wake();
}

// The worker gives up on the database only when its job is cancelled (the
// cancel path owns the row then) or the program quits.
bool worker_may_wait(const JobQueue& queue, const JobControl& control) {
    return !control.cancelled() && !queue.shutting_down();
}

asio::awaitable<Result<std::optional<Job>>> read_job_until_answered(JobQueue& queue, const std::string& id,
                                                                    const JobControl& control) {
    Backoff backoff = kWorkerRetryBackoff;
    for (;;) {
        auto read = co_await get_job(queue.db(), id);
        if (read || !worker_may_wait(queue, control)) co_return read;
        co_await sleep_for(backoff.next());
    }
}

// Stores the failure the runner could not store, once the database answers.
asio::awaitable<void> record_failure(JobQueue& queue, const std::string& id, const AppError& error,
                                     const JobControl& control) {
    Backoff backoff = kWorkerRetryBackoff;
    for (bool first = true;; first = false) {
        auto stored = co_await mark_failed(queue.db(), id, error);
        if (stored) {
            if (!first)
                log_line("queue",
                         fmt::format("job {}: failure stored after the database answered again", id));
            co_return;
        }
        if (!worker_may_wait(queue, control)) co_return;
        if (first)
            log_line("queue", fmt::format("job {}: storing the failure failed, trying again: {}", id,
                                          format_app_error_with_detail(stored.error())));
        co_await sleep_for(backoff.next());
    }
}

// Stores the cancel of a job whose attempt ended before its runner began. The
// cancel's own write may have been refused (another program holding the
// database's write lock): the row catches up once the database answers.
asio::awaitable<void> store_cancel_until_answered(JobQueue& queue, const std::string& id) {
    Backoff backoff = kWorkerRetryBackoff;
    for (bool first = true;; first = false) {
        auto stored = co_await mark_attempt_cancelled(queue.db(), id);
        if (stored) {
            if (!first)
                log_line("queue", fmt::format("job {}: cancel stored after the database answered again", id));
            co_return;
        }
        if (queue.shutting_down()) co_return;
        if (first)
            log_line("queue", fmt::format("job {}: storing the cancel failed, trying again: {}", id,
                                          format_app_error_with_detail(stored.error())));
        co_await sleep_for(backoff.next());
    }
}

// Puts a job claimed as a pause began back in the queue. Nothing else runs
// it meanwhile, so its row is written again until the database answers; at a
// quit the next start finds it interrupted.
asio::awaitable<void> requeue_until_answered(JobQueue& queue, const std::string& id) {
    Backoff backoff = kWorkerRetryBackoff;
    for (bool first = true;; first = false) {
        auto requeued = co_await requeue_claimed_job(queue.db(), id);
        if (requeued) {
            if (!first)
                log_line("queue",
                         fmt::format("job {}: back in the queue after the database answered again", id));
            co_return;
        }
        if (first || queue.shutting_down())
            log_line("queue", fmt::format("job {}: putting it back in the queue failed{}: {}", id,
                                          queue.shutting_down() ? "" : ", trying again",
                                          format_app_error_with_detail(requeued.error())));
        if (queue.shutting_down()) co_return;
        co_await sleep_for(backoff.next());
    }
}

// Stores a retry that was accepted while the attempt's cancel waited for the
// database, now that the attempt has ended and before its entry goes: the
// job starts again only after this. Tried until the database answers, unless
// a cancel takes the retry back meanwhile or the program quits.
asio::awaitable<void> store_answered_retry(JobQueue& queue, AppHandle& app, const std::string& id,
                                           const JobControl& control) {
    Backoff backoff = kWorkerRetryBackoff;
    for (bool first = true;; first = false) {
        auto answered = control.answered_cancel();
        if (!answered || !answered->retried_at) co_return;
        auto requeued = co_await requeue_finished_job(queue.db(), id);
        if (requeued) {
            if (*requeued == 0) co_return;  // the row never caught up (a quit): nothing to start
            if (auto stored = co_await get_job(queue.db(), id); stored && *stored)
                (void)app.emit("job:updated", to_json(**stored));
            co_return;
        }
        if (queue.shutting_down()) co_return;
        if (first)
            log_line("queue", fmt::format("job {}: storing its retry failed, trying again: {}", id,
                                          format_app_error_with_detail(requeued.error())));
        co_await sleep_for(backoff.next());
    }
}

// The folders of running jobs that were started without a look at them.
asio::awaitable<void> settle_running_folders(JobQueue& queue, FolderLookups& lookups) {
    auto unsettled = queue.unsettled_folders();
    if (unsettled.empty()) co_return;
    std::vector<std::string> folders;
    for (const auto& entry : unsettled) folders.push_back(entry.output_dir);
    auto identities = co_await lookups.look_up(std::move(folders), kFolderPassPatience);
    for (const auto& entry : unsettled)
        if (auto found = identities.find(entry.output_dir); found != identities.end())
            queue.settle_folder(entry.id, entry.output_dir, found->second);
}

// One claim. After a started job the scheduler looks for the next at once.
// Every look at the disk happens here, before the claim's transaction.
asio::awaitable<ClaimResult> start_next_job(std::shared_ptr<JobQueue> queue, AppHandle& app,
                                            FolderLookups& lookups) {
    co_await settle_running_folders(*queue, lookups);
    auto filter = queue->claim_filter();
    if (!filter) co_return ClaimResult::nothing_to_start;
    if (!filter->busy_links.empty()) {
        auto folders = co_await queued_folders_of_links(queue->db(), filter->busy_links);
        if (!folders) {
            report_claim_failure(folders.error());
            co_return ClaimResult::failed;
        }
        filter->folders = co_await lookups.look_up(std::move(*folders), kFolderPassPatience);
    }
    auto identities = filter->folders;
    auto claimed = co_await claim_next_job(queue->db(), std::move(*filter));
    if (!claimed) {
        report_claim_failure(claimed.error());
        co_return ClaimResult::failed;
    }
    if (!*claimed) co_return ClaimResult::nothing_to_start;
    Job job = std::move(**claimed);

    std::optional<std::string> folder;
    if (auto found = identities.find(job.output_dir); found != identities.end()) folder = found->second;
    auto control = queue->enter_running(job, std::move(folder));
    if (!control) {
        // A pause or the quit began after the check: the job waits for the next start.
        co_await requeue_until_answered(*queue, job.id);
        co_return ClaimResult::nothing_to_start;
    }
    (void)app.emit("job:updated", to_json(job));
    app.runtime().spawn("job worker", job_worker(queue, app, std::move(job), std::move(control)));
    co_return ClaimResult::started;
}

// The worker's steps before it lets go of its entry; nothing here may throw past the worker.
asio::awaitable<void> work_on(JobQueue& queue, AppHandle& app, const std::string& id,
                              std::shared_ptr<JobControl> control) {
    Result<std::optional<Job>> read = std::optional<Job>();
    if (!control->cancelled()) read = co_await read_job_until_answered(queue, id, *control);
    if (control->cancelled()) {
        co_await store_cancel_until_answered(queue, id);
        co_return;
    }
    if (!read || !*read || (*read)->status != JobStatus::Starting) co_return;
    Job job = std::move(**read);

    auto ran = co_await queue.runner()(queue, app, job, control);
    if (ran || control->cancelled()) co_return;

    job.status = JobStatus::Failed;
    job.error = ran.error();
    job.stage = std::string(kStageFailed);
    job.finished_at = now_millis();
    // The page learns of the end at once, even while the database still refuses it.
    (void)app.emit("job:updated", to_json(job));
    co_await record_failure(queue, id, ran.error(), *control);
}

}  // namespace

std::shared_ptr<JobQueue> new_job_queue(Runtime& runtime, DbPool db, std::uint64_t concurrency,
                                        JobRunner runner) {
    return std::make_shared<JobQueue>(std::move(db), runtime.executor(), concurrency, std::move(runner));
}

void start_queue(std::shared_ptr<JobQueue> queue, AppHandle& app) {
    app.runtime().spawn("queue scheduler", queue_scheduler(std::move(queue), app));
}

asio::awaitable<void> queue_scheduler(std::shared_ptr<JobQueue> queue, AppHandle& app) {
    Backoff claim_retry = kClaimRetryBackoff;
    FolderLookups lookups(app.runtime(), [weak = std::weak_ptr<JobQueue>(queue)] {
        if (auto alive = weak.lock()) alive->wake();
    });
    for (;;) {
        ClaimResult result = ClaimResult::nothing_to_start;
        try {
            if (queue->claim_filter()) result = co_await start_next_job(queue, app, lookups);
        } catch (const std::exception& error) {
            report_claim_failure(new_app_error("queue_error", error.what()));
            result = ClaimResult::failed;
        }
        if (result == ClaimResult::failed) {
            app.runtime().spawn("queue wake-up", wake_after(queue, claim_retry.next()));
        } else {
            claim_retry.reset();
        }
        if (result == ClaimResult::started) continue;
        try {
            co_await queue->wait_for_wake();
        } catch (const std::exception&) {
            // The channel only fails when it is closed, which happens when the runtime stops.
            co_return;
        }
    }
}

asio::awaitable<void> job_worker(std::shared_ptr<JobQueue> queue, AppHandle& app, Job job,
                                 std::shared_ptr<JobControl> control) {
    // The entry is let go of whatever happens to the job.
    try {
        co_await work_on(*queue, app, job.id, control);
        co_await store_answered_retry(*queue, app, job.id, *control);
    } catch (...) {
        log_exception("queue", fmt::format("job worker [{}]", job.id), std::current_exception());
    }
    queue->leave_running(job.id, *control);
}

}  // namespace vexa
