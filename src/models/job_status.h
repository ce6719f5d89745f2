#pragma once

#include <optional>
#include <string_view>

namespace vexa {

// Life of a download job. The same text is used in JSON and in the `status`
// column.
enum class JobStatus {
    Queued,
    Starting,
    Downloading,
    Postprocessing,
    Completed,
    Failed,
    Cancelled,
    Interrupted,
};

// Every status, in the order above.
inline constexpr JobStatus kJobStatuses[] = {
    JobStatus::Queued,    JobStatus::Starting, JobStatus::Downloading, JobStatus::Postprocessing,
    JobStatus::Completed, JobStatus::Failed,   JobStatus::Cancelled,   JobStatus::Interrupted,
};

std::string_view job_status_text(JobStatus status);
// Exact, case-sensitive match against the eight texts.
std::optional<JobStatus> job_status_from_text(std::string_view text);

// starting, downloading, postprocessing: a worker owns the job.
bool is_active(JobStatus status);
// completed, failed, cancelled, interrupted: nothing runs any more.
bool is_finished(JobStatus status);

}  // namespace vexa
