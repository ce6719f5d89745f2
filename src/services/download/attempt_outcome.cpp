// Settling an attempt's outcome: what the run's end comes to, and its row,
// written until the database takes it.
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "infrastructure/db/clock.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/engine/classify_error.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/backoff.h"
#include "models/job_stage.h"
#include "models/text.h"
#include "services/download/attempt.h"
#include "services/download/attempt_log.h"
#include "services/download/final_write_pauses.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

std::string job_display_name(const Job& job) {
    if (job.title) {
        std::string title = trim_unicode_space(replace_invalid_utf8(*job.title));
        if (!title.empty()) return title;
    }
    return job.url;
}

// The exit code as the error detail shows it; a signal counts as the shell does.
std::int32_t exit_code_of(const ExitStatus& status) {
    if (status.code) return *status.code;
    return 128 + status.signal.value_or(0);
}

AppError missing_output(const AttemptFiles& files) {
    return files.folder_unanswered().value_or(new_app_error("missing_output", "下载结束但没有拿到文件路径"));
}

}  // namespace

void Attempt::notify_finished(const std::string& title, const std::string& body) {
    if (settings_.notify_on_finish) app_.notify(title, body);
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

// What the run's end comes to; a failure's reason goes into `error`.
asio::awaitable<Attempt::Outcome> Attempt::outcome_of(const Result<ExitStatus>& exit,
                                                      const std::string& stderr_text,
                                                      std::optional<AppError> folder_stall, AppError& error) {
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
        if (co_await files_.outputs_still_written()) co_return Outcome::completed;
        error = missing_output(files_);
    } else if (archive_hit_ || (job_.options.archive && !passed_filter_)) {
        co_return Outcome::skipped;
    } else {
        // What the run left could not be looked at: the folder says why.
        error = missing_output(files_);
    }
    co_return Outcome::failed;
}

asio::awaitable<Result<void>> Attempt::finish(Result<ExitStatus> exit, const std::string& stderr_text,
                                              std::optional<AppError> folder_stall) {
    AppError error;
    const Outcome outcome = co_await outcome_of(exit, stderr_text, std::move(folder_stall), error);
    if (control_->cancelled()) {
        co_await store_cancelled();
        co_return Result<void>{};
    }
    if (outcome == Outcome::completed) co_return co_await store_completion();
    if (outcome == Outcome::skipped) co_return co_await store_skip();
    log_now(failed_after_start_lines(error));
    auto stored = co_await store_failure(error);
    if (!stored) co_return stored;
    if (row_gone_) co_return Result<void>{};
    notify_finished("下载失败", job_display_name(job_) + "：" + error.message);
    co_return Result<void>{};
}

asio::awaitable<Result<void>> Attempt::store_completion() {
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
    co_return co_await store_finished(write, "下载完成");
}

asio::awaitable<Result<void>> Attempt::store_skip() {
    log_now(skipped_line());
    job_.status = JobStatus::Completed;
    job_.stage = std::string(kStageSkipped);
    job_.progress = JobProgress{};
    job_.output_path.reset();
    job_.finished_at = now_millis();
    std::function<asio::awaitable<Result<bool>>()> write = [this] {
        return store_skipped(queue_.db(), job_.id, std::string(kStageSkipped), *job_.finished_at);
    };
    co_return co_await store_finished(write, "下载已跳过");
}

// A finished job's row is written until the database takes it; then the page
// and the user hear of it, unless the row was no longer this attempt's.
asio::awaitable<Result<void>> Attempt::store_finished(
    const std::function<asio::awaitable<Result<bool>>()>& write, const std::string& title) {
    auto stored = co_await store_final(write);
    if (!stored) co_return fail(stored.error());
    if (!*stored) co_return Result<void>{};
    emit_job(app_, job_);
    notify_finished(title, job_display_name(job_));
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

}  // namespace vexa
