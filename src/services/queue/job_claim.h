#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/job.h"
#include "services/queue/job_queue.h"

namespace vexa {

// Picks the oldest queued job (by creation time, then id) that `filter`
// allows, moves it to `starting` with its start time and reads it back, all
// in one write transaction: a claim either hands over its job or changes
// nothing, so no job is left `starting` without a worker. Answers the job,
// or nothing when no job may be picked.
asio::awaitable<Result<std::optional<Job>>> claim_next_job(DbPool db, ClaimFilter filter);

// The output folders of the queued jobs of `links` (the links in use), whose
// identities the claim needs. A plain read: nothing is looked at on disk.
asio::awaitable<Result<std::vector<std::string>>> queued_folders_of_links(DbPool db,
                                                                          std::vector<std::string> links);

// Puts a job that was claimed but may not start back to `queued`.
asio::awaitable<Result<void>> requeue_claimed_job(DbPool db, std::string id);

}  // namespace vexa
