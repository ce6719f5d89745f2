#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "models/job.h"
#include "services/queue/job_control.h"

namespace vexa {

class JobQueue;

// The answered cancels of the running attempts, by job id. Take them before
// the rows they are laid over are read: a row read later is never older
// than what is known of it here.
using AnsweredCancels = std::map<std::string, AnsweredCancel>;
AnsweredCancels answered_cancels(const JobQueue& queue);

// `job` as the page was told of it: as its row reads, unless the row has not
// caught up with `answered` yet (it still reads the cancelled attempt's, or
// the cancel but not the retry accepted after it).
void apply_answered_cancel(Job& job, const AnsweredCancel& answered);

// The job as a cancel that ended it at `at` leaves it.
Job as_cancelled(Job job, std::int64_t at);

// The job as a retry leaves it, back in the queue with nothing of its last
// attempt; `created_at` as the row has it until the retry is stored.
Job as_requeued(Job job);

}  // namespace vexa
