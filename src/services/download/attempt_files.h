#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/engine/output_line.h"
#include "infrastructure/process/unique_fd.h"
#include "models/app_error.h"
#include "models/job.h"

namespace vexa {

class AppHandle;
class JobControl;
class JobQueue;
class RunningRows;

// Which files are one attempt's: the names yt-dlp may write (the output
// gate), the files it downloads into, and the finished files it names, each
// recorded in the job's file record as soon as it is known. The names the
// attempt reserved are let go when this object goes.
class AttemptFiles {
  public:
    // The largest number a name may carry (" (99)"); past it the job fails.
    static constexpr std::uint32_t kMaxNameNumber = 99;

    AttemptFiles(JobQueue& queue, AppHandle& app, Job& job, JobControl& control, RunningRows& rows);
    ~AttemptFiles();
    AttemptFiles(const AttemptFiles&) = delete;
    AttemptFiles& operator=(const AttemptFiles&) = delete;

    // Makes the gate FIFO in `folder` (the run's private folder). Without a
    // gate yt-dlp is never held, and only the backstop at the end applies.
    Result<std::filesystem::path> open_gate(const std::filesystem::path& folder);

    // yt-dlp waits at the gate before it writes a file. Answers "go" through
    // the FIFO, or, when another video has the name, kills the run and asks
    // for another run under the next number (restart_requested()).
    asio::awaitable<void> on_video(const VideoLine& line);

    // A file yt-dlp downloads into (from a progress line).
    asio::awaitable<void> on_download(const std::string& path);

    // A finished file yt-dlp named (a section, or the merged file).
    asio::awaitable<void> on_file(const std::string& path);

    // Claims made while the database refused them, tried again; fails with
    // the database's error while it still refuses.
    asio::awaitable<Result<bool>> claim_pending();
    bool has_pending() const { return !pending_.empty(); }

    // Whether every finished file is still on disk as it was written.
    asio::awaitable<bool> outputs_still_written();

    bool restart_requested() const { return restart_requested_; }
    std::optional<AppError> restart_error() const { return restart_error_; }
    // Forgets what the last run reported, before the next run starts.
    void begin_run();

    const std::optional<std::string>& output_path() const { return output_path_; }
    const std::optional<AppError>& output_error() const { return output_error_; }

  private:
    enum class Claim {
        kept,          // the file is the job's, recorded
        taken,         // another video's job holds it (output_error() says so)
        unrecordable,  // the record is full or the path too long: not the job's result
    };
    // Records a finished file unless another video's job holds it.
    asio::awaitable<Result<Claim>> claim(const RecordedFile& written, const std::string& printed);
    asio::awaitable<void> store_record();
    void answer_go();

    JobQueue& queue_;
    AppHandle& app_;
    Job& job_;
    JobControl& control_;
    RunningRows& rows_;
    UniqueFd gate_;

    std::optional<std::string> output_path_;  // the first finished file, as yt-dlp named it
    std::vector<RecordedFile> outputs_;       // the run's finished files, at their real locations
    std::optional<AppError> output_error_;    // a finished file that could not be the job's
    // Finished files whose claim the database refused (locked, full): claimed
    // again when the outcome is stored. Each with its path as yt-dlp printed it.
    std::vector<std::pair<RecordedFile, std::string>> pending_;
    std::string last_download_;
    bool restart_requested_ = false;
    std::optional<AppError> restart_error_;
};

}  // namespace vexa
