/*
 * Keeps a running job's row in the database: its status and stage, its progress, its file record,
 * its final outcome, and the claim of each output file it writes. Each store function runs one
 * UPDATE on a pooled connection. The guarded ones report false when no row changed because the row
 * had already left the active statuses. RunningRows gathers state and file changes into pending
 * flags that one background writer coroutine drains, retrying refused writes with a growing pause.
 * settle() has what is left tried at once and waits until that writer has ended.
 */
#include "services/download/run_rows.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

#include "infrastructure/db/status_sql.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/backoff.h"
#include "models/job_progress.h"
#include "models/job_stage.h"
#include "services/jobs/file_holders.h"
#include "services/jobs/job_files.h"
#include "services/jobs/known_files.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

// A refused write waits out the database's busy time-out (5 s) on a
// connection before it fails; the pauses between tries leave the connections
// to the other work meanwhile.
constexpr Backoff kRefusedRowsBackoff(std::chrono::milliseconds(500), std::chrono::seconds(10));

// With as_tuple, a cancelled timer wait returns its error code instead of throwing, so cancelling
// a timer here serves as a plain wake-up.
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// The status guard leaves a row that has moved on (cancelled, finished, removed) untouched, and
// the zero changed count tells the caller so.
const std::string kSetState =
    "UPDATE jobs SET status = ?, stage = ? WHERE id = ?\n"
    "               AND status IN " +
    active_statuses_sql();

const std::string kSetProgress =
    "UPDATE jobs SET status = ?, stage = ?, progress_json = ? WHERE id = ?\n"
    "               AND status IN " +
    active_statuses_sql();

const std::string kCompleted =
    "UPDATE jobs\n"
    "               SET status = 'completed', stage = ?, output_path = ?,\n"
    "                   progress_json = ?, error_code = NULL, error_message = NULL,\n"
    "                   error_detail = NULL, finished_at = ?\n"
    "               WHERE id = ? AND status IN " +
    active_statuses_sql();

// A skipped job is stored as completed, with no output path and empty progress.
const std::string kSkipped =
    "UPDATE jobs\n"
    "               SET status = 'completed', stage = ?, output_path = NULL,\n"
    "                   progress_json = '{}', error_code = NULL, error_message = NULL,\n"
    "                   error_detail = NULL, finished_at = ?\n"
    "               WHERE id = ? AND status IN " +
    active_statuses_sql();

const std::string kFailed =
    "UPDATE jobs\n"
    "               SET status = 'failed', stage = ?, error_code = ?,\n"
    "                   error_message = ?, error_detail = ?, finished_at = ?\n"
    "               WHERE id = ? AND status IN " +
    active_statuses_sql();

// It has no status guard, so the file record is written whatever the row's status is.
const std::string kSetFiles = "UPDATE jobs SET output_files = ? WHERE id = ?";

// Returns the id of the first other job found holding the file (nothing is written then), or an
// empty optional once the file is recorded and committed.
Result<std::optional<std::string>> claim_on(Connection& c, const std::string& id, const std::string& url,
                                            const std::optional<std::string>& video,
                                            const std::optional<std::string>& streams,
                                            const RecordedFile& written, const std::string& printed_path,
                                            const std::string& record_json) {
    // The holder check and the writes below share one transaction, so they commit together or not
    // at all.
    auto transaction = Transaction::begin_immediate(c);
    if (!transaction) return fail(std::move(transaction.error()));
    // Both the path the file was written to and the path yt-dlp printed are looked up, since
    // another job may have recorded either one.
    auto others = find_file_holders_on(c, FileQuery{id, {written.path, printed_path}, {}});
    if (!others) return fail(std::move(others.error()));
    for (const auto& other : *others) {
        const bool holds = holds_file(other, written.path, written.identity, FileMatch::same_inode) ||
                           holds_file(other, printed_path, written.identity, FileMatch::same_inode);
        // A holder of the same video and streams may share the file. Any other holder aborts the
        // claim: returning drops the uncommitted transaction, so nothing written above is kept.
        if (holds && !same_video_and_streams(other, video, streams, url))
            return std::optional<std::string>(other.id);
    }
    if (auto stored = c.execute(kSetFiles, {record_json, id}); !stored)
        return fail(std::move(stored.error()));
    // Known apart from the job, for as long as the file is there.
    if (video && written.identity) {
        // Only a file whose video and identity are both known is remembered apart from the job;
        // otherwise only the job's own record names it.
        if (auto known = remember_file_on(c, written.path, *video, *written.identity, streams); !known)
            return fail(std::move(known.error()));
        if (auto done = forget_finished_downloads_on(c, name_prefix(written.path), *video, streams); !done)
            return fail(std::move(done.error()));
    }
    if (auto committed = transaction->commit(); !committed) return fail(std::move(committed.error()));
    return std::optional<std::string>();
}

// Turns a changed-row count into "did the row take it": 0 gives false, 1 or more gives true, and a
// failed execute passes its error through.
Result<bool> changed_one(Result<std::uint64_t> changed) {
    if (!changed) return fail(std::move(changed.error()));
    return *changed > 0;
}

}  // namespace

// Returns db.run's awaitable directly; the result is true when the row was still active and took
// the status and stage.
asio::awaitable<Result<bool>> store_running_state(DbPool db, std::string id, JobStatus status,
                                                  std::string stage) {
    return db.run(
        [](Connection& c, const std::string& id, JobStatus status, const std::string& stage) {
            return changed_one(c.execute(kSetState, {std::string(job_status_text(status)), stage, id}));
        },
        std::move(id), status, std::move(stage));
}

asio::awaitable<Result<bool>> store_running_progress(DbPool db, std::string id, JobStatus status,
                                                     std::string stage, std::string progress_json) {
    return db.run(
        [](Connection& c, const std::string& id, JobStatus status, const std::string& stage,
           const std::string& json) {
            return changed_one(
                c.execute(kSetProgress, {std::string(job_status_text(status)), stage, json, id}));
        },
        std::move(id), status, std::move(stage), std::move(progress_json));
}

// Clears any earlier error fields and stamps finished_at, so a retried job that once failed reads
// as cleanly completed.
asio::awaitable<Result<bool>> store_completed(DbPool db, std::string id, std::string path,
                                              std::string progress_json, std::int64_t finished_at) {
    return db.run(
        [](Connection& c, const std::string& id, const std::string& path, const std::string& json,
           std::int64_t at) {
            return changed_one(c.execute(kCompleted, {std::string(kStageCompleted), path, json, at, id}));
        },
        std::move(id), std::move(path), std::move(progress_json), finished_at);
}

asio::awaitable<Result<bool>> store_skipped(DbPool db, std::string id, std::string stage,
                                            std::int64_t finished_at) {
    return db.run(
        [](Connection& c, const std::string& id, const std::string& stage, std::int64_t at) {
            return changed_one(c.execute(kSkipped, {stage, at, id}));
        },
        std::move(id), std::move(stage), finished_at);
}

asio::awaitable<Result<bool>> store_failed(DbPool db, std::string id, AppError error,
                                           std::int64_t finished_at) {
    return db.run(
        [](Connection& c, const std::string& id, const AppError& error, std::int64_t at) {
            return changed_one(c.execute(
                kFailed, {std::string(kStageFailed), error.code, error.message, error.detail, at, id}));
        },
        std::move(id), std::move(error), finished_at);
}

// Gives no changed count, because the file record is written whether or not the row is still
// active.
asio::awaitable<Result<void>> store_file_record(DbPool db, std::string id, std::string record_json) {
    return db.run(
        [](Connection& c, const std::string& id, const std::string& json) -> Result<void> {
            auto changed = c.execute(kSetFiles, {json, id});
            if (!changed) return fail(std::move(changed.error()));
            return {};
        },
        std::move(id), std::move(record_json));
}

asio::awaitable<Result<std::optional<std::string>>> claim_output_file(
    DbPool db, std::string id, std::string url, std::optional<std::string> video,
    std::optional<std::string> streams, RecordedFile written, std::string printed_path,
    std::string record_json) {
    return db.run(claim_on, std::move(id), std::move(url), std::move(video), std::move(streams),
                  std::move(written), std::move(printed_path), std::move(record_json));
}

// The three timers share the writer's executor: changed_ wakes the idle writer, pause_ spaces out
// retries, and ended_ wakes settle() when the writer ends.
RunningRows::RunningRows(JobQueue& queue, Job& job, JobControl& control, asio::any_io_executor executor)
    : queue_(queue),
      job_(job),
      control_(control),
      executor_(executor),
      changed_(executor),
      pause_(executor),
      ended_(executor) {}

// The progress flag only rises until a write takes it. For example, state_changed(true) followed
// by state_changed(false) before the writer runs gives one store_running_progress carrying the
// latest values.
void RunningRows::state_changed(bool with_progress) {
    state_pending_ = true;
    progress_pending_ = progress_pending_ || with_progress;
    start_writer();
}

void RunningRows::files_changed() {
    files_pending_ = true;
    start_writer();
}

void RunningRows::start_writer() {
    // A running writer is only nudged. If it is idle, the cancel ends its wait; if it is
    // mid-write, its next loop sees the flag set above.
    if (writer_running_) {
        changed_.cancel();
        return;
    }
    writer_running_ = true;
    // The handler runs however the writer ends. An exception is logged, not rethrown, and settle()
    // is woken either way.
    asio::co_spawn(executor_, write_until_settled(), [this](std::exception_ptr error) {
        if (error) log_exception("download", fmt::format("job {}: row writer", job_.id), error);
        writer_running_ = false;
        ended_.cancel();
    });
}

// Cancelling both waits sends pending rows and a pending retry out at once. With settling_ set,
// the writer returns as soon as nothing is pending.
asio::awaitable<void> RunningRows::settle() {
    settling_ = true;
    // The attempt is over (its outcome stored, mostly): what is left is tried at once.
    changed_.cancel();
    pause_.cancel();
    // ended_ never expires on its own and only ends when the writer's completion cancels it, so
    // the loop re-checks writer_running_ after each wake. It returns at once when no writer runs.
    while (writer_running_) {
        ended_.expires_at(asio::steady_timer::time_point::max());
        (void)co_await ended_.async_wait(as_tuple_awaitable);
    }
}

// A state is written only while the job is active and not cancelled: past
// that, its outcome (or the cancel) is stored in its place.
bool RunningRows::state_wanted() const { return is_active(job_.status) && !control_.cancelled(); }

asio::awaitable<void> RunningRows::write_until_settled() {
    Backoff backoff = kRefusedRowsBackoff;
    bool refused = false;
    for (;;) {
        // During shutdown the writer stops without storing what is still pending.
        if (queue_.shutting_down()) co_return;
        // A state that is no longer wanted is dropped, progress with it; pending file records are
        // still written.
        if (state_pending_ && !state_wanted()) state_pending_ = progress_pending_ = false;
        if (!state_pending_ && !files_pending_) {
            if (settling_) co_return;
            // Idle until start_writer or settle cancels this timer.
            changed_.expires_at(asio::steady_timer::time_point::max());
            (void)co_await changed_.async_wait(as_tuple_awaitable);
            continue;
        }
        auto written = co_await write_pending();
        if (written) {
            if (refused)
                log_line("download",
                         fmt::format("job {}: rows stored after the database answered again", job_.id));
            refused = false;
            backoff.reset();
            continue;
        }
        // Only the first refusal of a run is logged; the success that follows logs the recovery
        // and resets the backoff.
        if (!refused)
            log_line("download", fmt::format("job {}: writing its rows failed, trying again: {}", job_.id,
                                             format_app_error_with_detail(written.error())));
        refused = true;
        // The pause comes from kRefusedRowsBackoff and grows over repeated refusals; settle() cuts
        // it short.
        pause_.expires_after(backoff.next());
        (void)co_await pause_.async_wait(as_tuple_awaitable);
    }
}

// The job as it is now; a change made while a write waits sets its flag again.
asio::awaitable<Result<void>> RunningRows::write_pending() {
    // Flags are cleared before the write awaits, so a change made meanwhile sets them again and is
    // written on the next loop. A failed write restores them, merged with any progress flag raised
    // since.
    if (state_pending_) {
        const bool with_progress = progress_pending_;
        state_pending_ = progress_pending_ = false;
        const JobStatus status = job_.status;
        std::string stage = job_.stage.value_or("");
        Result<bool> written = false;
        if (with_progress)
            written = co_await store_running_progress(queue_.db(), job_.id, status, std::move(stage),
                                                      serialize_job_progress(job_.progress));
        else
            written = co_await store_running_state(queue_.db(), job_.id, status, std::move(stage));
        if (!written) {
            state_pending_ = true;
            progress_pending_ = progress_pending_ || with_progress;
            co_return fail(std::move(written.error()));
        }
        // The write found no active row while the job still counts itself active, so the row was
        // cancelled or removed elsewhere, and marking it gone stops the attempt. When the state is
        // no longer wanted, a zero count is expected and ignored.
        if (!*written && state_wanted()) {
            // Cancelled or removed meanwhile: the attempt stops without a word.
            row_gone_ = true;
            control_.cancel();
        }
    }
    if (files_pending_) {
        files_pending_ = false;
        // The record is serialized at write time, so it carries the job's files as they are now,
        // not as they were when files_changed was called.
        auto stored = co_await store_file_record(queue_.db(), job_.id, serialize_job_file_record(job_.files));
        if (!stored) {
            files_pending_ = true;
            co_return fail(std::move(stored.error()));
        }
    }
    co_return Result<void>{};
}

}  // namespace vexa
