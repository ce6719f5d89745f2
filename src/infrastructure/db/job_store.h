#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/job.h"

namespace vexa {

// The job reads and updates that several roads share. Each is one statement
// run by itself on the pool; races between roads are settled by the status
// guards in the SQL.

// The job with this id, or nothing when no row has it.
asio::awaitable<Result<std::optional<Job>>> get_job(DbPool db, std::string id);

// At start-up: every job left starting, downloading or postprocessing becomes
// interrupted. Returns the number of rows changed.
asio::awaitable<Result<std::uint64_t>> mark_interrupted(DbPool db);

// Stores the failure whatever the row's status was.
asio::awaitable<Result<void>> mark_failed(DbPool db, std::string id, AppError error);

// Cancels a job that is still queued or active; a finished job keeps its
// status and the call still succeeds.
asio::awaitable<Result<void>> mark_cancelled(DbPool db, std::string id);

// Cancels a job only while it is active: the end of a cancelled attempt,
// which must leave alone a job that a retry has queued again meanwhile.
asio::awaitable<Result<void>> mark_attempt_cancelled(DbPool db, std::string id);

// Puts a finished job back into the queue with nothing of its last attempt,
// as if it had been added now. Answers the number of rows changed: none when
// the job is not finished (or not there).
asio::awaitable<Result<std::uint64_t>> requeue_finished_job(DbPool db, std::string id);

}  // namespace vexa
