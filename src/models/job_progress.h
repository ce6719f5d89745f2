#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>

namespace vexa {

// Last progress of a job, as read from yt-dlp's progress lines. Everything is
// optional: the default ("{}" in the database) means no progress yet.
struct JobProgress {
    std::optional<double> percent;
    std::optional<std::uint64_t> downloaded_bytes;
    std::optional<std::uint64_t> total_bytes;
    std::optional<double> speed;       // bytes per second
    std::optional<std::uint64_t> eta;  // seconds left
    std::optional<std::string> filename;

    bool operator==(const JobProgress&) const = default;
};

// All six keys, absent values as null.
nlohmann::ordered_json to_json(const JobProgress& progress);
std::string serialize_job_progress(const JobProgress& progress);

// Every key may be missing or null; unknown keys are ignored; a value of the
// wrong type fails.
tl::expected<JobProgress, std::string> deserialize_job_progress(const nlohmann::ordered_json& value);

}  // namespace vexa
