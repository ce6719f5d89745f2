#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "infrastructure/db/db_pool.h"
#include "models/job.h"
#include "services/queue/job_queue.h"

namespace vexa {

class AppHandle;
class Runtime;

// A queue with the limit of `concurrency` (0 counts as 1, above 5 as 5) whose
// workers start their jobs with `runner` (the yt-dlp runner when empty).
std::shared_ptr<JobQueue> new_job_queue(Runtime& runtime, DbPool db, std::uint64_t concurrency,
                                        JobRunner runner = {});

// Starts the one scheduler task; its first pass runs at once, so jobs still
// queued from an earlier run start at launch.
void start_queue(std::shared_ptr<JobQueue> queue, AppHandle& app);

// The scheduler loop: starts the oldest queued jobs while the limit, the pause
// and the quit allow, then waits for a wake-up. Never returns.
asio::awaitable<void> queue_scheduler(std::shared_ptr<JobQueue> queue, AppHandle& app);

// Runs one started job and removes its own running entry at the end.
asio::awaitable<void> job_worker(std::shared_ptr<JobQueue> queue, AppHandle& app, Job job,
                                 std::shared_ptr<JobControl> control);

}  // namespace vexa
