/*
 * Lays the cancels that running attempts have answered over job rows that may lag behind them:
 * answered_cancels gathers them by job id from the queue, and apply_answered_cancel turns a
 * lagging job into the state that as_cancelled or as_requeued builds.
 */
#include "services/jobs/answered_cancels.h"

#include "services/queue/job_queue.h"

namespace vexa {

AnsweredCancels answered_cancels(const JobQueue& queue) {
    AnsweredCancels answered;
    for (const auto& [id, control] : queue.running_jobs())
        if (auto cancel = control->answered_cancel()) answered.emplace(id, *cancel);
    return answered;
}

void apply_answered_cancel(Job& job, const AnsweredCancel& answered) {
    // A run that started after the answer is a later attempt's: its row is the truth.
    const std::int64_t started = job.started_at.value_or(0);
    // A retry accepted after the cancel: a finished row, or an active one whose run began before
    // the retry, still shows the old attempt.
    if (answered.retried_at) {
        const bool old_run = is_active(job.status) && started < *answered.retried_at;
        if (is_finished(job.status) || old_run) job = as_requeued(std::move(job));
        return;
    }
    // A row without a start time counts as started at 0, and a start equal to cancelled_at still
    // counts as the cancelled run's.
    if (is_active(job.status) && started <= answered.cancelled_at)
        job = as_cancelled(std::move(job), answered.cancelled_at);
}

Job as_cancelled(Job job, std::int64_t at) {
    job.status = JobStatus::Cancelled;
    job.stage.reset();
    job.finished_at = at;
    return job;
}

Job as_requeued(Job job) {
    job.status = JobStatus::Queued;
    job.stage.reset();
    job.progress = JobProgress{};
    job.output_path.reset();
    job.error.reset();
    job.started_at.reset();
    job.finished_at.reset();
    return job;
}

}  // namespace vexa
