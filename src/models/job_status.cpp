/*
 * Converts JobStatus to and from its text through one shared table, so both directions agree, and
 * sorts statuses into active and finished. Queued belongs to neither group: it is the only status
 * that no worker owns and that has not ended.
 */
#include "models/job_status.h"

#include <array>
#include <utility>

namespace vexa {
namespace {

// Both lookups scan this table in order. A status missing here would be written as "queued" and
// could never be read back.
constexpr std::array<std::pair<JobStatus, std::string_view>, 8> kStatusTexts{{
    {JobStatus::Queued, "queued"},
    {JobStatus::Starting, "starting"},
    {JobStatus::Downloading, "downloading"},
    {JobStatus::Postprocessing, "postprocessing"},
    {JobStatus::Completed, "completed"},
    {JobStatus::Failed, "failed"},
    {JobStatus::Cancelled, "cancelled"},
    {JobStatus::Interrupted, "interrupted"},
}};

}  // namespace

std::string_view job_status_text(JobStatus status) {
    for (const auto& [value, text] : kStatusTexts)
        if (value == status) return text;
    return "queued";  // unreachable: every enumerator is listed
}

std::optional<JobStatus> job_status_from_text(std::string_view text) {
    for (const auto& [value, known] : kStatusTexts)
        if (known == text) return value;
    return std::nullopt;
}

bool is_active(JobStatus status) {
    return status == JobStatus::Starting || status == JobStatus::Downloading ||
           status == JobStatus::Postprocessing;
}

bool is_finished(JobStatus status) {
    return status == JobStatus::Completed || status == JobStatus::Failed || status == JobStatus::Cancelled ||
           status == JobStatus::Interrupted;
}

}  // namespace vexa
