/*
 * Cancels running jobs and, at quit, waits for them to end. Each job is flagged and counted as a
 * pending cancel task. It is then handed to a spawned task that stores the cancel and uncounts
 * itself. The quit path first closes the queue to new work, then waits up to its limit for the
 * queue to go idle.
 */
#include "services/queue/cancel_jobs.h"

#include <fmt/format.h>

#include <string>

#include "infrastructure/db/job_store.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/runtime.h"
#include "services/app/app_handle.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

asio::awaitable<void> mark_cancelled_task(std::shared_ptr<JobQueue> queue, std::string id) {
    try {
        (void)co_await mark_attempt_cancelled(queue->db(), id);
    } catch (const std::exception&) {
        // Nothing to report: the row becomes interrupted at the next start.
    }
    // Runs even when storing threw, so each count started in cancel_each is matched by an end.
    queue->cancel_task_ended();
}

void cancel_each(const std::shared_ptr<JobQueue>& queue, Runtime& runtime,
                 const std::vector<std::pair<std::string, std::shared_ptr<JobControl>>>& jobs) {
    for (const auto& [id, control] : jobs) {
        control->cancel();
        // Counted before the task is spawned, so the task's end can never be seen before its
        // start.
        queue->cancel_task_started();
        runtime.spawn("cancel job", mark_cancelled_task(queue, id));
    }
}

}  // namespace

void cancel_all_jobs(const std::shared_ptr<JobQueue>& queue, Runtime& runtime) {
    cancel_each(queue, runtime, queue->running_jobs());
}

bool stop_jobs_for_quit(const std::shared_ptr<JobQueue>& queue, Runtime& runtime,
                        std::chrono::milliseconds limit) {
    cancel_each(queue, runtime, queue->begin_shutdown());
    return queue->wait_until_idle(limit);
}

void stop_jobs_for_quit(AppHandle& app) {
    auto queue = app.state().queue();
    if (!queue) return;
    if (!stop_jobs_for_quit(queue, app.runtime())) {
        log_line("queue", fmt::format("quit: {} job(s) still running after {} ms", queue->running_count(),
                                      kQuitWaitLimit.count()));
    }
}

}  // namespace vexa
