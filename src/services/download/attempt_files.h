#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/engine/output_line.h"
#include "infrastructure/process/unique_fd.h"
#include "models/app_error.h"
#include "models/job.h"
#include "services/jobs/folder_look.h"

namespace vexa {

class AppHandle;
class JobControl;
class JobQueue;
class RunningRows;

// Which files are one attempt's: the names yt-dlp may write (the output
// gate), the files it downloads into, and the finished files it names, each
// recorded in the job's file record as soon as it is known.
//
// A name is reserved for the job only while its file is being written: from
// the gate's "go" until yt-dlp names the finished file, comes to the gate of
// its next file, or the run ends. So a job that waits at a gate holds no name,
// and no two jobs can wait for each other (a wait for a name always waits for
// a job that is writing, never for one that is waiting).
class AttemptFiles {
  public:
    // The largest number a name may carry (" (99)"); past it the job fails.
    static constexpr std::uint32_t kMaxNameNumber = 99;

    AttemptFiles(JobQueue& queue, AppHandle& app, Job& job, JobControl& control, RunningRows& rows);
    ~AttemptFiles();
    AttemptFiles(const AttemptFiles&) = delete;
    AttemptFiles& operator=(const AttemptFiles&) = delete;

    // Makes the first turn's gate FIFO in `folder` (a private folder whose
    // name yt-dlp takes as it is: plain_gate_folder()). Without a gate yt-dlp
    // is never held, and only the backstop at the end applies.
    Result<void> open_gate(const std::filesystem::path& folder);

    // The folder the job writes into, as chosen (`chosen`) and as it lies for
    // real (`real`, every link resolved): yt-dlp runs inside it and names
    // files relative to it, or absolute under the real folder.
    void set_folder(std::string chosen, std::string real);
    // A path yt-dlp printed, as a path in the chosen folder.
    std::string located(const std::string& printed) const;

    // yt-dlp waits at the gate at the start of each file's turn, before it
    // writes anything of it. Answers "go" by opening the turn's FIFO, or,
    // when another video has the name, kills the run and asks for another
    // run under the next number (restart_requested()). `waiting` is called
    // once when the answer has to wait for another job writing the same video.
    asio::awaitable<void> on_video(const VideoLine& line, const std::function<void()>& waiting);

    // A file yt-dlp downloads into (from a progress line).
    asio::awaitable<void> on_download(const std::string& path);

    // A finished file yt-dlp named (a section, or the merged file).
    asio::awaitable<void> on_file(const std::string& path);

    // The run has ended: the sidecars (subtitles, thumbnail, info JSON,
    // description) of every name the gate let it write are known as the
    // video's, and the partial files under those names and its downloads
    // are recorded as the job's, as they are now. After a run that ended
    // well, the looks that settle its outcome are made even in a folder
    // known not to answer, and wait for it as long as it answers: a finished
    // download is never failed for a silence that has passed.
    asio::awaitable<void> end_run(bool ended_well);

    // Claims made while the database refused them, tried again; fails with
    // the database's error while it still refuses.
    asio::awaitable<Result<bool>> claim_pending();
    bool has_pending() const { return !pending_.empty(); }

    // Whether every finished file is still on disk as it was written.
    asio::awaitable<bool> outputs_still_written();

    bool restart_requested() const { return restart_requested_; }
    std::optional<AppError> restart_error() const { return restart_error_; }
    // Forgets what the last run reported and lets go of its names and
    // gates, before the next run starts.
    void begin_run();

    const std::optional<std::string>& output_path() const { return output_path_; }
    const std::optional<AppError>& output_error() const { return output_error_; }
    // The folder's text when a look after the run did not answer.
    const std::optional<AppError>& folder_unanswered() const { return folder_unanswered_; }

  private:
    enum class Claim {
        kept,          // the file is the job's, recorded
        taken,         // another video's job holds it (output_error() says so)
        unrecordable,  // the record is full or the path too long: not the job's result
    };
    // Records a finished file unless another video's job holds it.
    asio::awaitable<Result<Claim>> claim(const RecordedFile& written, const std::string& printed);
    asio::awaitable<void> store_record();
    // Lets yt-dlp through the gate of `turn`, after making the next turn's FIFO.
    Result<void> answer_go(std::uint32_t turn);
    // The gate cannot be answered for sure: the run is killed and fails.
    void stop_at_gate(AppError error);
    void let_go_of_gates();
    // Records the sidecars beside the name at `real_path` as the video's. The
    // gate let the job write under the name, so those there were known as its
    // video's, and the name is the job's while it writes the others.
    asio::awaitable<void> record_sidecars(const std::string& real_path);
    // Records the partial files under each name (real locations) as the
    // job's, with their identity. Answers whether the record changed.
    asio::awaitable<bool> record_partials(std::vector<std::string> names);
    // Runs `work` in `folder`, the job's or one yt-dlp named (look_in_folder).
    template <class Work>
    asio::awaitable<FolderLook<std::invoke_result_t<Work&>>> look(std::string folder, Work work);

    JobQueue& queue_;
    AppHandle& app_;
    Job& job_;
    JobControl& control_;
    RunningRows& rows_;
    std::filesystem::path gate_folder_;
    // The FIFO of the last turn let through, held open until yt-dlp has
    // surely written its line into it (it asks at the next gate, or ends).
    UniqueFd open_gate_;
    std::uint32_t next_turn_ = 1;  // the turn whose FIFO waits for yt-dlp
    std::string chosen_folder_;
    std::string real_folder_;

    std::optional<std::string> output_path_;  // the first finished file, as yt-dlp named it
    std::vector<RecordedFile> outputs_;       // the run's finished files, at their real locations
    std::optional<AppError> output_error_;    // a finished file that could not be the job's
    // Finished files whose claim the database refused (locked, full): claimed
    // again when the outcome is stored. Each with its path as yt-dlp printed it.
    std::vector<std::pair<RecordedFile, std::string>> pending_;
    std::string last_download_;
    // The names the gate let this run write, at their real locations.
    std::vector<std::string> gated_names_;
    // The files this run downloaded into, at their real locations.
    std::vector<std::string> run_downloads_;
    bool restart_requested_ = false;
    std::optional<AppError> restart_error_;
    // A cancel ended the wait of a look: the folder did not answer in time.
    bool cut_short_ = false;
    // The run ended well: its outcome's looks wait for a folder known not to answer.
    bool settling_ = false;
    std::optional<AppError> folder_unanswered_;
};

}  // namespace vexa
