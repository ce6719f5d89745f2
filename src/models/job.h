#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/app_error.h"
#include "models/download_options.h"
#include "models/job_file_record.h"
#include "models/job_progress.h"
#include "models/job_status.h"

namespace vexa {

// One download job: one row of table `jobs`.
struct Job {
    std::string id;  // version-4 UUID text
    std::string url;
    std::optional<std::string> title;
    std::optional<std::string> uploader;
    std::optional<std::string> thumbnail;
    std::optional<double> duration;  // seconds
    std::string preset;
    std::string output_dir;
    DownloadOptions options;
    JobStatus status = JobStatus::Queued;
    std::optional<std::string> stage;
    JobProgress progress;
    std::optional<std::string> output_path;
    std::optional<AppError> error;
    std::int64_t created_at = 0;  // Unix milliseconds
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> finished_at;
    // Every file the job wrote. Not part of the JSON form: the page knows a
    // job's files by `outputPath`, the first finished file of its last run.
    JobFileRecord files;

    bool operator==(const Job&) const = default;
};

// Every key in declaration order, absent values as null; options, progress
// and error nested as objects.
nlohmann::ordered_json to_json(const Job& job);
std::string serialize_job(const Job& job);

}  // namespace vexa
