#include "services/download/run_job.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "infrastructure/db/clock.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/engine/classify_error.h"
#include "infrastructure/engine/download_args.h"
#include "infrastructure/log/log.h"
#include "infrastructure/process/child_process.h"
#include "infrastructure/process/exit_wait.h"
#include "infrastructure/process/process_error.h"
#include "infrastructure/process/unique_fd.h"
#include "infrastructure/runtime/backoff.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/locate_engine.h"
#include "models/job_stage.h"
#include "models/text.h"
#include "services/app/app_handle.h"
#include "services/download/attempt_files.h"
#include "services/download/attempt_log.h"
#include "services/download/attempt_setup.h"
#include "services/download/engine_output.h"
#include "services/download/final_write_pauses.h"
#include "services/download/job_folder.h"
#include "services/download/run_rows.h"
#include "services/download/silent_run_watch.h"
#include "services/download/unless_cancelled.h"
#include "services/jobs/job_log.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "services/tools/app_tools.h"

namespace vexa {
namespace {

using Clock = std::chrono::steady_clock;

// yt-dlp's start, begun at `began`, could not get into the job's folder
// (`real`, where it lies) and was silent there for the start limit: the
// folder is known not to answer until a look that enters it as the start did
// is answered, so the next starts into it are refused at once and the queue
// moves on.
AppError folder_not_entered(Runtime& runtime, const std::string& folder, const std::string& real,
                            Clock::time_point began, std::chrono::milliseconds limit) {
    mark_until_answered(runtime, BlockingKind::download, real, began,
                        [real] { (void)::access(real.c_str(), X_OK); });
    return job_folder_not_entered(folder, limit);
}

constexpr auto kProgressWriteInterval = std::chrono::seconds(1);
constexpr std::string_view kWaitingForSameVideo = "另一个任务正在下载同一视频的这个文件，等它写完";
std::string job_display_name(const Job& job) {
    if (job.title) {
        std::string title = trim_unicode_space(replace_invalid_utf8(*job.title));
        if (!title.empty()) return title;
    }
    return job.url;
}

void notify_finished(AppHandle& app, bool enabled, const std::string& title, const std::string& body) {
    if (enabled) app.notify(title, body);
}

void emit_job(AppHandle& app, const Job& job) { (void)app.emit("job:updated", to_json(job)); }

// The exit code as the error detail shows it; a signal counts as the shell does.
std::int32_t exit_code_of(const ExitStatus& status) {
    if (status.code) return *status.code;
    return 128 + status.signal.value_or(0);
}

// One attempt, start to end. Runs on a strand of its own.
class Attempt {
  public:
    Attempt(JobQueue& queue, AppHandle& app, Job& job, std::shared_ptr<JobControl> control,
            asio::any_io_executor executor)
        : queue_(queue),
          app_(app),
          job_(job),
          control_(std::move(control)),
          log_file_(app, job.id),
          rows_(queue, job, *control_, std::move(executor)),
          files_(queue, app, job, *control_, rows_) {}

    asio::awaitable<Result<void>> run();
    // The rows the download wrote as it went are stored (or the program quits).
    asio::awaitable<void> settle_rows() { return rows_.settle(); }
    // Its log lines are written, or lost to a data folder that does not answer.
    asio::awaitable<void> settle_log() { return log_file_.settle(); }

  private:
    asio::awaitable<Result<void>> fail_before_start(AppError error);
    asio::awaitable<Result<void>> follow(ChildProcess& child, EngineOutput& output, SilentRunWatch& watch);
    asio::awaitable<void> on_progress(const ProgressLine& line);
    asio::awaitable<void> show_downloading();
    asio::awaitable<Result<void>> claim_unclaimed_files();
    asio::awaitable<Result<void>> finish(Result<ExitStatus> exit, const std::string& stderr_text,
                                         std::optional<AppError> folder_stall);
    asio::awaitable<Result<void>> store_failure(AppError error);
    asio::awaitable<Result<bool>> store_final(const std::function<asio::awaitable<Result<bool>>()>& write);
    asio::awaitable<void> store_cancelled();
    asio::awaitable<void> show_stored_row();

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

asio::awaitable<Result<void>> Attempt::run() {
    log_now(attempt_header(job_, now_millis()));

    auto prepared = co_await prepare_attempt(queue_, app_, job_, *control_, files_,
                                             [this](std::string_view line) { log_now(line); });
    if (!prepared) co_return co_await fail_before_start(prepared.error());
    if (!*prepared) {
        co_await store_cancelled();
        co_return Result<void>{};
    }
    AttemptSetup& setup = **prepared;
    settings_ = setup.settings;
    const FoundTools& tools = setup.tools;
    const Job& run_job = setup.run_job;
    EngineRunContext& context = setup.context;

    // A run that meets another video's file under its name is killed at the
    // gate, before it writes, and the next run names its files with a number.
    for (;;) {
        context.name_number = job_.files.name_number;
        auto args = build_download_args(run_job, setup.settings, tools.ffmpeg, tools.js_runtime,
                                        download_archive_path(tools_dir(app_)), context);
        if (!args) co_return co_await fail_before_start(args.error());

        ProcessLaunch launch;
        launch.program = *tools.engine.path;
        launch.args = std::move(*args);
        launch.die_with_parent = true;
        const auto launch_start_limit = launch.start_limit;
        launch.environment_changes = setup.proxy->environment();
        // The start reads yt-dlp's file and its interpreter, which may lie on a
        // mount that does not answer: it waits on the blocking pool until it
        // has been silent for the start limit (its answered calls do not
        // count), and a cancel ends it, or its wait for a thread, at once.
        // A start given up on may go on a while: it holds the folder of its own.
        auto folder = std::make_shared<UniqueFd>(::fcntl(setup.folder.fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!*folder) co_return co_await fail_before_start(os_process_error(kSpawnFailed, errno));
        launch.working_directory = folder->get();
        const auto start_began = Clock::now();
        auto start = [pool = app_.runtime().blocking(BlockingKind::download), launch = std::move(launch),
                      stop = control_->stop_token(), folder]() mutable {
            return run_blocking(
                pool, [launch = std::move(launch), stop, folder] { return spawn_process(launch, stop); });
        };
        auto started = co_await unless_cancelled(*control_, std::move(start));
        if (!started) {
            co_await store_cancelled();
            co_return Result<void>{};
        }
        Result<ChildProcess>& spawned = *started;
        if (!spawned) {
            // Named, not a temporary of the co_await: g++ 12 destroys those twice.
            AppError error =
                spawned.error().code == kStartUnanswered
                    ? engine_unanswered_failure(spawned.error().detail.value_or(*tools.engine.path))
                : spawned.error().code == kFolderUnanswered
                    ? folder_not_entered(app_.runtime(), run_job.output_dir, setup.folder.real, start_began,
                                         launch_start_limit)
                    : with_detail(new_app_error("spawn_failed", "无法启动 yt-dlp"),
                                  spawned.error().detail.value_or(""));
            co_return co_await fail_before_start(std::move(error));
        }
        ChildProcess child = std::move(*spawned);
        // Forget the recorded group before the child is reaped on every way out,
        // so a late cancel can never hit a reused process group.
        struct ClearRecord {
            JobControl& control;
            ~ClearRecord() { control.clear_process(); }
        } clear_record{*control_};
        // A cancel that came earlier kills the group right here.
        control_->record_process(child.pid());

        auto executor = co_await asio::this_coro::executor;
        EngineOutput output(executor, child.take_stdout(), child.take_stderr());
        SilentRunWatch watch(app_.runtime(), control_, setup.folder.real, executor);
        auto followed = co_await follow(child, output, watch);
        if (!files_.restart_requested() || control_->cancelled() || row_gone()) co_return followed;
        if (auto error = files_.restart_error()) co_return co_await store_failure(std::move(*error));
        log_now(fmt::format("文件名已被另一个视频使用，改用编号 ({}) 重新开始", job_.files.name_number));
        files_.begin_run();
        read_error_.reset();
        archive_hit_ = false;
        passed_filter_ = false;
    }
}

asio::awaitable<Result<void>> Attempt::follow(ChildProcess& child, EngineOutput& output,
                                              SilentRunWatch& watch) {
    job_.status = JobStatus::Downloading;
    job_.stage = std::string(kStageDownloading);
    auto started =
        co_await store_running_state(queue_.db(), job_.id, JobStatus::Downloading, job_.stage.value());
    if (started && !*started) {
        control_->cancel();
        co_return Result<void>{};
    }
    // The download goes on while the database refuses the row: it catches up.
    if (!started) rows_.state_changed(false);
    emit_job(app_, job_);
    last_progress_write_ = Clock::now();

    while (!output.finished() && !row_gone()) {
        watch.listening();
        OutputEvent event = co_await output.next();
        watch.heard();
        switch (event.kind) {
            case OutputEvent::Kind::stdout_line: {
                if (read_error_) break;
                auto text = normalize_output_line(event.line);
                if (!text) {
                    read_error_ = "stream did not contain valid UTF-8";
                    output.stop_stdout();
                    break;
                }
                if (control_->cancelled()) {
                    output.stop_all();
                    break;
                }
                ClassifiedLine line = parse_output_line(std::move(*text));
                if (auto* progress = std::get_if<ProgressLine>(&line.kind)) {
                    co_await on_progress(*progress);
                } else if (auto* file = std::get_if<FileLine>(&line.kind)) {
                    co_await files_.on_file(file->path);
                } else if (auto* video = std::get_if<VideoLine>(&line.kind)) {
                    co_await show_downloading();
                    co_await files_.on_video(*video, [this] { log_now(kWaitingForSameVideo); });
                    if (files_.restart_requested()) output.stop_all();
                } else if (std::holds_alternative<FilterLine>(line.kind)) {
                    passed_filter_ = true;
                } else {
                    if (std::get<OrdinaryLine>(line.kind).archive_hit) archive_hit_ = true;
                    log(line.text);
                    if (line.text.starts_with("ERROR:"))
                        log_line("download", fmt::format("yt-dlp [{}]: {}", job_.id, line.text));
                }
                break;
            }
            case OutputEvent::Kind::stdout_failed:
                if (!read_error_ && !output.finished()) read_error_ = event.error;
                break;
            case OutputEvent::Kind::stderr_markers:
                if (control_->cancelled()) {
                    output.stop_all();
                    break;
                }
                for (const auto& marker : event.markers) co_await on_progress(marker);
                break;
            case OutputEvent::Kind::stdout_ended:
            case OutputEvent::Kind::stderr_ended:
                break;
        }
    }
    log_file_.flush();
    if (row_gone()) {
        control_->cancel();
        output.stop_all();
        co_await show_stored_row();
    }
    // Our read ends are closed (or at their end) before the wait, so a live
    // yt-dlp can never block on a full pipe while we wait for it.
    std::string stderr_text = output.stderr_text();
    output.stop_all();

    auto waited = co_await wait_for_exit(child);
    control_->clear_process();
    watch.stop();
    Result<ExitStatus> exit = waited ? child.wait() : Result<ExitStatus>(fail(waited.error()));
    co_await files_.end_run(exit && exit->success() && !watch.stalled());
    if (!exit && waited)
        exit = fail(
            with_detail(new_app_error("wait_failed", "等待下载进程失败"), exit.error().detail.value_or("")));
    if (row_gone() || (files_.restart_requested() && !control_->cancelled())) co_return Result<void>{};
    co_return co_await finish(std::move(exit), stderr_text, watch.stalled());
}

// A claim the database refused while the download ran is made again when
// the outcome is settled, with the same patience as the outcome's own write.
asio::awaitable<Result<void>> Attempt::claim_unclaimed_files() {
    if (!files_.has_pending()) co_return Result<void>{};
    std::function<asio::awaitable<Result<bool>>()> claim = [this] { return files_.claim_pending(); };
    auto claimed = co_await store_final(claim);
    if (!claimed) co_return fail(std::move(claimed.error()));
    co_return Result<void>{};
}

// A file's turn starts (and may wait at the gate for another job writing the
// same video): whatever yt-dlp did before, post-processing the last file
// included, is over, and the job downloads.
asio::awaitable<void> Attempt::show_downloading() {
    if (job_.status == JobStatus::Downloading) co_return;
    job_.status = JobStatus::Downloading;
    job_.stage = std::string(kStageDownloading);
    emit_job(app_, job_);
    auto written = co_await store_running_progress(queue_.db(), job_.id, job_.status, *job_.stage,
                                                   serialize_job_progress(job_.progress));
    last_progress_write_ = Clock::now();
    if (written && !*written) row_gone_ = true;
}

asio::awaitable<void> Attempt::on_progress(const ProgressLine& line) {
    if (line.progress.filename && line.phase == ProgressPhase::downloading)
        co_await files_.on_download(*line.progress.filename);
    const bool post = line.phase == ProgressPhase::postprocessing;
    job_.progress = line.progress;
    if (job_.progress.filename) job_.progress.filename = files_.located(*job_.progress.filename);
    job_.status = post ? JobStatus::Postprocessing : JobStatus::Downloading;
    job_.stage = std::string(post ? kStagePostprocessing : kStageDownloading);
    log_file_.flush();
    emit_job(app_, job_);
    if (Clock::now() - last_progress_write_ < kProgressWriteInterval) co_return;
    rows_.state_changed(true);
    last_progress_write_ = Clock::now();
}

asio::awaitable<Result<void>> Attempt::finish(Result<ExitStatus> exit, const std::string& stderr_text,
                                              std::optional<AppError> folder_stall) {
    enum class Outcome { completed, skipped, failed };
    Outcome outcome = Outcome::failed;
    AppError error;
    if (folder_stall && !(exit && exit->success())) {
        // The run was ended because its folder stopped answering. A run that
        // ended well before the kill could reach it stands on its own.
        error = std::move(*folder_stall);
    } else if (!exit) {
        error = exit.error();
    } else if (!exit->success()) {
        error = classify_engine_error(stderr_text, exit_code_of(*exit));
    } else if (read_error_) {
        error = with_detail(new_app_error("stdout_failed", "读取下载输出失败"), *read_error_);
    } else if (auto claimed = co_await claim_unclaimed_files(); !claimed) {
        error = claimed.error();
    } else if (files_.output_error()) {
        error = *files_.output_error();
    } else if (files_.output_path()) {
        if (co_await files_.outputs_still_written())
            outcome = Outcome::completed;
        else
            error = files_.folder_unanswered().value_or(
                new_app_error("missing_output", "下载结束但没有拿到文件路径"));
    } else if (archive_hit_ || (job_.options.archive && !passed_filter_)) {
        outcome = Outcome::skipped;
    } else {
        // What the run left could not be looked at: the folder says why.
        error = files_.folder_unanswered().value_or(
            new_app_error("missing_output", "下载结束但没有拿到文件路径"));
    }

    if (control_->cancelled()) {
        co_await store_cancelled();
        co_return Result<void>{};
    }

    if (outcome == Outcome::completed) {
        const std::string output_path = *files_.output_path();
        log_now(completed_line(output_path));
        job_.output_path = output_path;
        job_.status = JobStatus::Completed;
        job_.stage = std::string(kStageCompleted);
        job_.progress.percent = 100.0;
        job_.progress.speed.reset();
        job_.progress.eta.reset();
        job_.finished_at = now_millis();
        std::function<asio::awaitable<Result<bool>>()> write = [this, output_path] {
            return store_completed(queue_.db(), job_.id, output_path, serialize_job_progress(job_.progress),
                                   *job_.finished_at);
        };
        auto stored = co_await store_final(write);
        if (!stored) co_return fail(stored.error());
        if (!*stored) co_return Result<void>{};
        emit_job(app_, job_);
        notify_finished(app_, settings_.notify_on_finish, "下载完成", job_display_name(job_));
        co_return Result<void>{};
    }
    if (outcome == Outcome::skipped) {
        log_now(skipped_line());
        job_.status = JobStatus::Completed;
        job_.stage = std::string(kStageSkipped);
        job_.progress = JobProgress{};
        job_.output_path.reset();
        job_.finished_at = now_millis();
        std::function<asio::awaitable<Result<bool>>()> write = [this] {
            return store_skipped(queue_.db(), job_.id, std::string(kStageSkipped), *job_.finished_at);
        };
        auto stored = co_await store_final(write);
        if (!stored) co_return fail(stored.error());
        if (!*stored) co_return Result<void>{};
        emit_job(app_, job_);
        notify_finished(app_, settings_.notify_on_finish, "下载已跳过", job_display_name(job_));
        co_return Result<void>{};
    }
    log_now(failed_after_start_lines(error));
    auto stored = co_await store_failure(error);
    if (!stored) co_return stored;
    if (row_gone_) co_return Result<void>{};
    notify_finished(app_, settings_.notify_on_finish, "下载失败",
                    job_display_name(job_) + "：" + error.message);
    co_return Result<void>{};
}

asio::awaitable<Result<void>> Attempt::store_failure(AppError error) {
    job_.status = JobStatus::Failed;
    job_.stage = std::string(kStageFailed);
    job_.error = std::move(error);
    job_.finished_at = now_millis();
    std::function<asio::awaitable<Result<bool>>()> write = [this] {
        return store_failed(queue_.db(), job_.id, *job_.error, *job_.finished_at);
    };
    auto stored = co_await store_final(write);
    if (!stored) co_return fail(stored.error());
    if (!*stored) {
        row_gone_ = true;
        co_return Result<void>{};
    }
    emit_job(app_, job_);
    co_return Result<void>{};
}

// The outcome is settled (a finished download is on disk): a write that the
// database refuses (locked by another program, a full disk) is tried again
// until it is stored, instead of leaving the row active with no process
// behind it or storing a failure that did not happen. A cancel during the
// tries ends them with the cancel stored instead, which counts as a row that
// is no longer this attempt's; the program's quit ends them too (the row
// becomes interrupted at the next start).
asio::awaitable<Result<bool>> Attempt::store_final(
    const std::function<asio::awaitable<Result<bool>>()>& write) {
    FinalWritePauses pauses(queue_.final_write_patience());
    for (bool first = true;; first = false) {
        auto stored = co_await write();
        if (stored) {
            if (!first)
                log_line("download",
                         fmt::format("job {}: outcome stored after the database answered again", job_.id));
            co_return stored;
        }
        if (control_->cancelled()) {
            co_await store_cancelled();
            co_return false;
        }
        if (queue_.shutting_down()) co_return stored;
        if (first)
            log_line("download", fmt::format("job {}: storing the outcome failed, trying again: {}", job_.id,
                                             format_app_error_with_detail(stored.error())));
        if (pauses.turn_patient())
            log_line("download", fmt::format("job {}: the database still refuses the outcome, trying on: {}",
                                             job_.id, format_app_error_with_detail(stored.error())));
        co_await sleep_for(pauses.next());
    }
}

// A cancel is a true end too, tried again the same way; not while the program
// quits, whose unfinished jobs become interrupted at the next start. Only an
// active row is this attempt's: a retry may have queued the job meanwhile.
asio::awaitable<void> Attempt::store_cancelled() {
    FinalWritePauses pauses(queue_.final_write_patience());
    for (;;) {
        if (co_await mark_attempt_cancelled(queue_.db(), job_.id)) co_return;
        if (queue_.shutting_down()) co_return;
        (void)pauses.turn_patient();
        co_await sleep_for(pauses.next());
    }
}

// The row caught up only after the page was told the job downloads, and it
// was no longer this attempt's by then: the page gets the row as it is.
asio::awaitable<void> Attempt::show_stored_row() {
    if (!rows_.row_gone()) co_return;
    auto stored = co_await get_job(queue_.db(), job_.id);
    if (stored && *stored) emit_job(app_, **stored);
}

asio::awaitable<Result<void>> Attempt::fail_before_start(AppError error) {
    // A cancel that ended a step of the preparation (the tool lookup) is no failure.
    if (control_->cancelled()) {
        co_await store_cancelled();
        co_return Result<void>{};
    }
    log_now(failed_before_start_line(error));
    co_return co_await store_failure(std::move(error));
}

asio::awaitable<Result<void>> run_attempt(JobQueue& queue, AppHandle& app, Job& job,
                                          std::shared_ptr<JobControl> control) {
    Attempt attempt(queue, app, job, std::move(control), co_await asio::this_coro::executor);
    std::exception_ptr thrown;
    Result<void> ran;
    try {
        ran = co_await attempt.run();
    } catch (...) {
        thrown = std::current_exception();
    }
    // The row writer works on the attempt: it ends before the attempt goes.
    co_await attempt.settle_rows();
    co_await attempt.settle_log();
    if (thrown) std::rethrow_exception(thrown);
    co_return ran;
}

}  // namespace

asio::awaitable<Result<void>> run_job(JobQueue& queue, AppHandle& app, Job& job,
                                      std::shared_ptr<JobControl> control) {
    // The attempt and its two stream readers share one strand, so they never
    // run at the same time. What the strand queues (the next line handed from
    // a reader to the attempt) is run by the thread that queued it instead of
    // waking another: with a line per downloaded block, those wake-ups were
    // most of what following a download cost.
    auto strand = asio::make_strand(
        asio::require(app.runtime().executor(), asio::execution::relationship.continuation));
    co_return co_await asio::co_spawn(strand, run_attempt(queue, app, job, std::move(control)),
                                      asio::use_awaitable);
}

}  // namespace vexa
