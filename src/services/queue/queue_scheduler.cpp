#include "services/queue/queue_scheduler.h"

#include <exception>

#include <fmt/format.h>

#include "infrastructure/db/clock.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/runtime/runtime.h"
#include "lib/app_handle.h"
#include "services/queue/job_claim.h"
#include "services/queue/job_control.h"

namespace vexa {
namespace {

void report_claim_failure(const AppError& error) {
    fmt::print(stderr, "queue claim failed: {}\n", format_app_error(error));
}

// One claim: answers whether a job was started, so the scheduler looks for the next at once.
asio::awaitable<bool> start_next_job(std::shared_ptr<JobQueue> queue, AppHandle& app, ClaimFilter filter) {
    auto claimed = co_await claim_next_job(queue->db(), std::move(filter));
    if (!claimed) {
        report_claim_failure(claimed.error());
        co_return false;
    }
    if (!*claimed) co_return false;

    auto job = co_await get_job(queue->db(), **claimed);
    if (!job) {
        report_claim_failure(job.error());
        co_return false;
    }
    if (!*job) co_return false;

    auto control = queue->enter_running(**job);
    if (!control) {
        // A pause or the quit began after the check: the job waits for the next start.
        if (auto requeued = co_await requeue_claimed_job(queue->db(), (*job)->id); !requeued) {
            fmt::print(stderr, "queue requeue after pause failed: {}\n", format_app_error(requeued.error()));
        }
        co_return false;
    }
    (void)app.emit("job:updated", to_json(**job));
    app.runtime().spawn(job_worker(queue, app, std::move(**job), std::move(control)));
    co_return true;
}

// The worker's steps before it lets go of its entry; nothing here may throw past the worker.
asio::awaitable<void> work_on(JobQueue& queue, AppHandle& app, const std::string& id,
                              std::shared_ptr<JobControl> control) {
    if (control->cancelled()) co_return;
    auto read = co_await get_job(queue.db(), id);
    if (!read || !*read || (*read)->status != JobStatus::Starting) co_return;
    Job job = std::move(**read);

    auto ran = co_await queue.runner()(queue, app, job, control);
    if (ran || control->cancelled()) co_return;

    job.status = JobStatus::Failed;
    job.error = ran.error();
    job.stage = "失败";
    job.finished_at = now_millis();
    (void)co_await mark_failed(queue.db(), id, ran.error());
    (void)app.emit("job:updated", to_json(job));
}

}  // namespace

std::shared_ptr<JobQueue> new_job_queue(Runtime& runtime, DbPool db, std::uint64_t concurrency, JobRunner runner) {
    return std::make_shared<JobQueue>(std::move(db), runtime.executor(), concurrency, std::move(runner));
}

void start_queue(std::shared_ptr<JobQueue> queue, AppHandle& app) {
    app.runtime().spawn(queue_scheduler(std::move(queue), app));
}

asio::awaitable<void> queue_scheduler(std::shared_ptr<JobQueue> queue, AppHandle& app) {
    for (;;) {
        bool started = false;
        try {
            if (auto filter = queue->claim_filter()) started = co_await start_next_job(queue, app, std::move(*filter));
        } catch (const std::exception& error) {
            report_claim_failure(new_app_error("queue_error", error.what()));
        }
        if (started) continue;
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
    try {
        co_await work_on(*queue, app, job.id, control);
    } catch (const std::exception& error) {
        fmt::print(stderr, "job worker failed [{}]: {}\n", job.id, error.what());
    }
    queue->leave_running(job.id, *control);
}

}  // namespace vexa
