#include "services/download/run_job.h"

#include "infrastructure/db/clock.h"
#include "infrastructure/db/job_store.h"
#include "lib/app_handle.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"

namespace vexa {

// Placeholder until the yt-dlp runner is built: the job fails at once.
asio::awaitable<Result<void>> run_job(JobQueue& queue, AppHandle& app, Job& job, std::shared_ptr<JobControl>) {
    AppError error = with_detail(new_app_error("not_implemented", "此功能尚未完成"), "run_job");
    job.status = JobStatus::Failed;
    job.stage = "失败";
    job.error = error;
    job.finished_at = now_millis();
    if (auto stored = co_await mark_failed(queue.db(), job.id, error); !stored) co_return fail(stored.error());
    (void)app.emit("job:updated", to_json(job));
    co_return Result<void>{};
}

}  // namespace vexa
