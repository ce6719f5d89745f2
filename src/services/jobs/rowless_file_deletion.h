#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <vector>

#include "models/app_error.h"
#include "models/job.h"

namespace vexa {

class AppHandle;
class JobQueue;

// Deletes the files of jobs whose rows are gone and whose deletions are owed
// (owed_deletions.h), keeping what the remaining jobs record or a running
// download reserves, and forgets what is gone (known_files.h). The folders
// are the user's and may have stopped answering since they were looked at:
// the deletion of each place's jobs is waited for at most kPathAnswerLimit.
// Past it the answer says the files go once the place answers, and they do:
// the deletions still owed are tried again in the background until their
// place answers, and the next start finishes what a quit left owed.
asio::awaitable<Result<void>> delete_files_of(std::shared_ptr<JobQueue> queue, AppHandle& app,
                                              std::vector<Job> jobs);

// Starts, in the background, the deletions that an earlier run left owed.
// Nothing waits for them: a place that does not answer is tried again until
// it does.
void finish_owed_deletions(std::shared_ptr<JobQueue> queue, AppHandle& app);

}  // namespace vexa
