#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "models/app_error.h"
#include "models/job.h"

namespace vexa {

class AppHandle;
class JobControl;
class JobQueue;

// Carries one claimed job through one attempt: runs yt-dlp for it, follows
// its progress and stores the outcome in the job's row.
//
// Called by the queue's job worker with the job read back after the claim
// (status `starting`) and the attempt's `JobControl`, whose entry stays in
// the queue's running set until this returns; the worker then removes the
// entry and wakes the scheduler. `job` is the worker's own copy: the run
// changes it as it goes and every `job:updated` it emits carries it whole.
//
// Gives nothing for every outcome it stored itself (completed, skipped,
// failed, cancelled). Gives an AppError only when a row write that the worker
// should turn into `failed` went wrong; the worker stores and emits that
// failure unless the attempt was cancelled meanwhile.
//
// The child process is tied to `control` as its comment says: recorded right
// after the spawn, waited for without reaping, cleared, then reaped. Before
// it returns, the child has been reaped, so the queue's quit can wait for
// every running entry to go and know that no yt-dlp is left.
asio::awaitable<Result<void>> run_job(JobQueue& queue, AppHandle& app, Job& job,
                                      std::shared_ptr<JobControl> control);

}  // namespace vexa
