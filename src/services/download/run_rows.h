#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/job_file_record.h"
#include "models/job_status.h"

namespace vexa {

// The runner's writes to its job's row. Each changes the row only while the
// job is still active (starting, downloading, postprocessing) and answers
// whether it did: no change means the job was cancelled or removed meanwhile,
// and the attempt must stop without a word. The finish time is the one the
// runner's own copy of the job holds, so the event and the row agree.

asio::awaitable<Result<bool>> store_running_state(DbPool db, std::string id, JobStatus status,
                                                  std::string stage);

asio::awaitable<Result<bool>> store_running_progress(DbPool db, std::string id, JobStatus status,
                                                     std::string stage, std::string progress_json);

asio::awaitable<Result<bool>> store_completed(DbPool db, std::string id, std::string path,
                                              std::string progress_json, std::int64_t finished_at);

asio::awaitable<Result<bool>> store_skipped(DbPool db, std::string id, std::string stage,
                                            std::int64_t finished_at);

asio::awaitable<Result<bool>> store_failed(DbPool db, std::string id, AppError error,
                                           std::int64_t finished_at);

// The job's file record (`output_files`), written whatever the job's status:
// a cancelled job keeps the partial files it left.
asio::awaitable<Result<void>> store_file_record(DbPool db, std::string id, std::string record_json);

// A finished file for the job at `url` downloading `video` (video_key(),
// nothing when yt-dlp never said): stores the record that includes it, unless
// another job for another video holds that very file (`written`, as it is on
// disk now; also as `printed_path`, its path as yt-dlp printed it). Answers
// the other job's id in that case, and stores nothing. Check and store are
// one transaction, so of two jobs that report the same file the first keeps it.
asio::awaitable<Result<std::optional<std::string>>> claim_output_file(
    DbPool db, std::string id, std::string url, std::optional<std::string> video, RecordedFile written,
    std::string printed_path, std::string record_json);

}  // namespace vexa
