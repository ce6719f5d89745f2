#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <vector>

#include "models/app_error.h"
#include "models/job.h"
#include "models/new_job_request.h"

namespace vexa {

class AppHandle;
class JobQueue;

// A new random version-4 UUID in lower-case hyphenated form.
std::string new_job_id();

// Checks and normalises every request first, then stores all of them as
// `queued` in one transaction (creation times one millisecond apart in list
// order), reads them back, emits `job:added` for each in order and wakes the
// scheduler once. Either every request becomes a job or none does; folders
// created for requests checked before a failing one stay.
asio::awaitable<Result<std::vector<Job>>> enqueue_request(std::shared_ptr<JobQueue> queue, AppHandle& app,
                                                          std::vector<NewJobRequest> requests);

}  // namespace vexa
