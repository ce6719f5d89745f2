#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/engine/output_line.h"
#include "infrastructure/process/child_process.h"
#include "infrastructure/process/exit_status.h"
#include "models/app_error.h"
#include "models/job.h"
#include "models/settings.h"
#include "services/app/app_handle.h"
#include "services/download/attempt_files.h"
#include "services/download/run_rows.h"
#include "services/jobs/job_log.h"

namespace vexa {

class EngineOutput;
class JobControl;
class JobQueue;
class SilentRunWatch;
struct OutputEvent;

inline void emit_job(AppHandle& app, const Job& job) { (void)app.emit("job:updated", to_json(job)); }

// One attempt, start to end. Runs on a strand of its own. Following a run
// lives in run_job.cpp, settling its outcome in attempt_outcome.cpp.
class Attempt {
  public:
    Attempt(JobQueue& queue, AppHandle& app, Job& job, std::shared_ptr<JobControl> control,
            asio::any_io_executor executor);

    asio::awaitable<Result<void>> run();
    // The rows the download wrote as it went are stored (or the program quits).
    asio::awaitable<void> settle_rows() { return rows_.settle(); }
    // Its log lines are written, or lost to a data folder that does not answer.
    asio::awaitable<void> settle_log() { return log_file_.settle(); }

  private:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { completed, skipped, failed };

    // Following a run.
    asio::awaitable<Result<void>> follow(ChildProcess& child, EngineOutput& output, SilentRunWatch& watch);
    asio::awaitable<void> on_output(const OutputEvent& event, EngineOutput& output);
    asio::awaitable<void> on_stdout_line(const RawLine& raw, EngineOutput& output);
    asio::awaitable<Result<void>> end_run(ChildProcess& child, EngineOutput& output, SilentRunWatch& watch);
    asio::awaitable<void> on_progress(const ProgressLine& line);
    asio::awaitable<void> show_downloading();

    // Settling its outcome.
    asio::awaitable<Result<void>> fail_before_start(AppError error);
    asio::awaitable<Result<void>> claim_unclaimed_files();
    asio::awaitable<Result<void>> finish(Result<ExitStatus> exit, const std::string& stderr_text,
                                         std::optional<AppError> folder_stall);
    asio::awaitable<Outcome> outcome_of(const Result<ExitStatus>& exit, const std::string& stderr_text,
                                        std::optional<AppError> folder_stall, AppError& error);
    asio::awaitable<Result<void>> store_completion();
    asio::awaitable<Result<void>> store_skip();
    asio::awaitable<Result<void>> store_finished(const std::function<asio::awaitable<Result<bool>>()>& write,
                                                 const std::string& title);
    asio::awaitable<Result<void>> store_failure(AppError error);
    asio::awaitable<Result<bool>> store_final(const std::function<asio::awaitable<Result<bool>>()>& write);
    asio::awaitable<void> store_cancelled();
    asio::awaitable<void> show_stored_row();
    void notify_finished(const std::string& title, const std::string& body);

    // yt-dlp's lines are buffered and written out with each progress line;
    // the attempt's own lines go out at once.
    void log(std::string_view text) { log_file_.append(text); }
    void log_now(std::string_view text) { log_file_.append_now(text); }

    JobQueue& queue_;
    AppHandle& app_;
    Job& job_;
    std::shared_ptr<JobControl> control_;
    JobLog log_file_;

    RunningRows rows_;
    AttemptFiles files_;

    Settings settings_;
    std::optional<std::string> read_error_;
    bool archive_hit_ = false;
    bool passed_filter_ = false;
    bool row_gone_ = false;  // a guarded write changed nothing: cancelled or removed
    Clock::time_point last_progress_write_;

    bool row_gone() const { return row_gone_ || rows_.row_gone(); }
};

}  // namespace vexa
