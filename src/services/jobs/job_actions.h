#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/job.h"
#include "services/jobs/answered_cancels.h"

namespace vexa {

class AppHandle;
class JobQueue;

// Every job oldest first, or the jobs whose status text is among `statuses`
// newest first. The texts are compared exactly as given. A job of
// `answered` is listed as its answered cancel (and retry) left it while its
// row has not caught up.
asio::awaitable<Result<std::vector<Job>>> list_jobs(DbPool db,
                                                    std::optional<std::vector<std::string>> statuses,
                                                    AnsweredCancels answered = {});

// The same list as one JSON array of jobs, written row by row as they are
// read: a long history never exists as a list of jobs or a JSON tree.
asio::awaitable<Result<std::string>> list_jobs_json(DbPool db,
                                                    std::optional<std::vector<std::string>> statuses,
                                                    AnsweredCancels answered = {});

// Stops a queued or running job and stores it as cancelled; a finished job is
// answered as it is. Emits `job:updated` with the job as stored. When the
// database refuses the row but a running download was stopped, the cancel
// answers the job as cancelled all the same: its attempt stores the row once
// the database answers. A cancel also takes back a retry accepted after such
// an answer.
asio::awaitable<Result<Job>> cancel_job(std::shared_ptr<JobQueue> queue, AppHandle& app, std::string id);

// Puts a finished job back into the queue. A job whose last attempt has not
// ended yet (still in the running set after a cancel) is queued too, and
// starts once that attempt has ended; so is a job whose cancel answered
// while its row still reads active (the database refused the row), whose
// retry is stored once the attempt has ended.
asio::awaitable<Result<Job>> retry_job(std::shared_ptr<JobQueue> queue, AppHandle& app, std::string id);

// Deletes a queued or finished job, and its downloaded file when asked. An
// unknown id is no error; an active one (or one still in the running set) is.
asio::awaitable<Result<void>> remove_job(std::shared_ptr<JobQueue> queue, AppHandle& app, std::string id,
                                         bool delete_file);

// Deletes every finished job whose last attempt has ended, and their files
// when asked; emits `jobs:cleared` with the number deleted.
asio::awaitable<Result<std::uint64_t>> clear_finished(std::shared_ptr<JobQueue> queue, AppHandle& app,
                                                      bool delete_files);

}  // namespace vexa
