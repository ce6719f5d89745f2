#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/job.h"
#include "models/job_file_record.h"
#include "models/job_status.h"

namespace vexa {

class JobControl;
class JobQueue;

// The rows of a running attempt that must not hold the download up: its
// status and stage (`downloading` at the start, progress as it comes) and its
// file record. The attempt tells what changed and goes on at once; a writer of
// its own stores the job's state as it is at that moment, and while the
// database refuses (another program holds the write lock, a full disk) tries
// again with growing pauses, so the rows catch up when the database answers.
// Only the job's cancel (the cancel stores its own end) and the program's quit
// end the tries. A state write that finds the row no longer active (cancelled
// or removed meanwhile) cancels the attempt: row_gone().
//
// Everything here runs on the attempt's strand (`executor`): the attempt and
// the writer never run at the same time.
class RunningRows {
  public:
    RunningRows(JobQueue& queue, Job& job, JobControl& control, asio::any_io_executor executor);
    RunningRows(const RunningRows&) = delete;
    RunningRows& operator=(const RunningRows&) = delete;

    // The job's status and stage changed; with its progress when `with_progress`.
    void state_changed(bool with_progress);
    // The job's file record changed.
    void files_changed();

    bool row_gone() const { return row_gone_; }

    // Waits until the file record is stored (or the program quits); a state
    // not yet stored is dropped once the job is no longer active, since its
    // outcome is stored in its place. The attempt calls it last.
    asio::awaitable<void> settle();

  private:
    asio::awaitable<void> write_until_settled();
    asio::awaitable<Result<void>> write_pending();
    bool state_wanted() const;
    void start_writer();

    JobQueue& queue_;
    Job& job_;
    JobControl& control_;
    asio::any_io_executor executor_;
    asio::steady_timer changed_;  // the writer waits on it for the next change
    asio::steady_timer pause_;    // the pause between two refused tries
    asio::steady_timer ended_;    // settle() waits on it for the writer's end
    bool writer_running_ = false;
    bool settling_ = false;
    bool state_pending_ = false;
    bool progress_pending_ = false;
    bool files_pending_ = false;
    bool row_gone_ = false;
};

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
// nothing when yt-dlp never said) in `streams` (streams_key()): stores the
// record that includes it, unless another job for another video, or for the
// video in other streams, holds that very file (`written`, as it is on
// disk now; also as `printed_path`, its path as yt-dlp printed it). Answers
// the other job's id in that case, and stores nothing. Check and store are
// one transaction, so of two jobs that report the same file the first keeps it.
asio::awaitable<Result<std::optional<std::string>>> claim_output_file(
    DbPool db, std::string id, std::string url, std::optional<std::string> video,
    std::optional<std::string> streams, RecordedFile written, std::string printed_path,
    std::string record_json);

}  // namespace vexa
