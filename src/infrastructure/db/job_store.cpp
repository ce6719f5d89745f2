/*
 * Defines the job lookup and status updates as single SQL statements, each run on the pool by
 * itself. get_job uses the read lane and the updates use the write lane. Concurrent callers are
 * kept apart only by the status conditions in each UPDATE's WHERE clause, built from the
 * status_sql fragments.
 */
#include "infrastructure/db/job_store.h"

#include "infrastructure/db/clock.h"
#include "infrastructure/db/job_row.h"
#include "infrastructure/db/status_sql.h"
#include "models/job_stage.h"

namespace vexa {
namespace {

// Each status list is appended once, when these constants are initialised at program start.
const std::string kMarkInterrupted =
    "UPDATE jobs\n"
    "               SET status = 'interrupted', stage = NULL, finished_at = ?\n"
    "               WHERE status IN " +
    active_statuses_sql();

// No status condition, so a failure overwrites whatever state the row had.
const std::string kMarkFailed =
    "UPDATE jobs\n"
    "               SET status = 'failed', stage = ?, error_code = ?,\n"
    "                   error_message = ?, error_detail = ?, finished_at = ?\n"
    "               WHERE id = ?";

const std::string kMarkCancelled =
    "UPDATE jobs\n"
    "               SET status = 'cancelled', stage = NULL, finished_at = ?\n"
    "               WHERE id = ? AND status IN " +
    unfinished_statuses_sql();

// Differs from kMarkCancelled only in the status list: active only, so a job a retry has set back
// to queued is left alone.
const std::string kMarkAttemptCancelled =
    "UPDATE jobs\n"
    "               SET status = 'cancelled', stage = NULL, finished_at = ?\n"
    "               WHERE id = ? AND status IN " +
    active_statuses_sql();

// Clears every field of the last attempt, resets progress to an empty object and stamps created_at
// with the current time.
const std::string kRequeueFinished =
    "UPDATE jobs\n"
    "               SET status = 'queued', stage = NULL, progress_json = '{}',\n"
    "                   output_path = NULL, error_code = NULL, error_message = NULL,\n"
    "                   error_detail = NULL, started_at = NULL, finished_at = NULL,\n"
    "                   created_at = ?\n"
    "               WHERE id = ? AND status IN " +
    finished_statuses_sql();

const std::string kGetJob = "SELECT * FROM jobs WHERE id = ?";

}  // namespace

// These are plain functions that hand back the pool's awaitable, so their
// lambdas are never built inside a coroutine.

asio::awaitable<Result<std::optional<Job>>> get_job(DbPool db, std::string id) {
    // Read lane: a lookup needs no write connection and keeps answering while writes wait.
    return db.read([id = std::move(id)](Connection& connection) -> Result<std::optional<Job>> {
        auto row = connection.fetch_optional(kGetJob, {id});
        if (!row) return fail(std::move(row.error()));
        // No matching row is an empty optional, not an error.
        if (!*row) return std::optional<Job>();
        auto job = job_from_row(**row);
        if (!job) return fail(std::move(job.error()));
        return std::optional<Job>(std::move(*job));
    });
}

asio::awaitable<Result<std::uint64_t>> mark_interrupted(DbPool db) {
    // Returns execute's count of changed rows unchanged.
    return db.run(
        [](Connection& connection) { return connection.execute(kMarkInterrupted, {now_millis()}); });
}

asio::awaitable<Result<void>> mark_failed(DbPool db, std::string id, AppError error) {
    return db.run([id = std::move(id), error = std::move(error)](Connection& connection) -> Result<void> {
        // Parameters follow the placeholders in order. now_millis is evaluated when the work runs
        // on the worker thread, not when the call is made.
        auto changed = connection.execute(kMarkFailed, {std::string(kStageFailed), error.code, error.message,
                                                        error.detail, now_millis(), id});
        if (!changed) return fail(std::move(changed.error()));
        return {};
    });
}

asio::awaitable<Result<void>> mark_cancelled(DbPool db, std::string id) {
    return db.run([id = std::move(id)](Connection& connection) -> Result<void> {
        // Zero changed rows (a finished job or an unknown id) still counts as success.
        auto changed = connection.execute(kMarkCancelled, {now_millis(), id});
        if (!changed) return fail(std::move(changed.error()));
        return {};
    });
}

asio::awaitable<Result<void>> mark_attempt_cancelled(DbPool db, std::string id) {
    return db.run([id = std::move(id)](Connection& connection) -> Result<void> {
        auto changed = connection.execute(kMarkAttemptCancelled, {now_millis(), id});
        if (!changed) return fail(std::move(changed.error()));
        return {};
    });
}

asio::awaitable<Result<std::uint64_t>> requeue_finished_job(DbPool db, std::string id) {
    return db.run([id = std::move(id)](Connection& connection) {
        // Answers 0 when the job is not in a finished status or does not exist.
        return connection.execute(kRequeueFinished, {now_millis(), id});
    });
}

}  // namespace vexa
