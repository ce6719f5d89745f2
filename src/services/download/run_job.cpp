#include "services/download/run_job.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "infrastructure/db/clock.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/engine/download_args.h"
#include "infrastructure/log/log.h"
#include "infrastructure/process/exit_wait.h"
#include "infrastructure/runtime/runtime.h"
#include "models/job_stage.h"
#include "services/app/app_handle.h"
#include "services/download/attempt.h"
#include "services/download/attempt_log.h"
#include "services/download/attempt_setup.h"
#include "services/download/engine_output.h"
#include "services/download/engine_start.h"
#include "services/download/silent_run_watch.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "services/tools/app_tools.h"

namespace vexa {

Attempt::Attempt(JobQueue& queue, AppHandle& app, Job& job, std::shared_ptr<JobControl> control,
                 asio::any_io_executor executor)
    : queue_(queue),
      app_(app),
      job_(job),
      control_(std::move(control)),
      log_file_(app, job.id),
      rows_(queue, job, *control_, std::move(executor)),
      files_(queue, app, job, *control_, rows_) {}

namespace {

constexpr auto kProgressWriteInterval = std::chrono::seconds(1);
constexpr std::string_view kWaitingForSameVideo = "另一个任务正在下载同一视频的这个文件，等它写完";

}  // namespace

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

    // A run that meets another video's file under its name is killed at the
    // gate, before it writes, and the next run names its files with a number.
    for (;;) {
        setup.context.name_number = job_.files.name_number;
        auto args = build_download_args(setup.run_job, setup.settings, tools.ffmpeg, tools.js_runtime,
                                        download_archive_path(tools_dir(app_)), setup.context);
        if (!args) co_return co_await fail_before_start(args.error());
        auto started = co_await start_engine(app_, *control_, setup, std::move(*args));
        if (!started) {
            co_await store_cancelled();
            co_return Result<void>{};
        }
        if (!*started) co_return co_await fail_before_start(std::move(started->error()));
        ChildProcess child = std::move(**started);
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
        co_await on_output(event, output);
    }
    co_return co_await end_run(child, output, watch);
}

asio::awaitable<void> Attempt::on_output(const OutputEvent& event, EngineOutput& output) {
    switch (event.kind) {
        case OutputEvent::Kind::stdout_line:
            if (!read_error_) co_await on_stdout_line(event.line, output);
            break;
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

asio::awaitable<void> Attempt::on_stdout_line(const RawLine& raw, EngineOutput& output) {
    auto text = normalize_output_line(raw);
    if (!text) {
        read_error_ = "stream did not contain valid UTF-8";
        output.stop_stdout();
        co_return;
    }
    if (control_->cancelled()) {
        output.stop_all();
        co_return;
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
}

// The run's output has ended (or is no longer read): its process is waited
// for, what it left is taken stock of, and its outcome settled.
asio::awaitable<Result<void>> Attempt::end_run(ChildProcess& child, EngineOutput& output,
                                               SilentRunWatch& watch) {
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

namespace {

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
