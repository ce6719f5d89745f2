#include "services/download/run_rows.h"

#include "infrastructure/db/status_sql.h"
#include "models/job_stage.h"
#include "services/jobs/file_holders.h"
#include "services/jobs/job_files.h"
#include "services/jobs/known_files.h"

namespace vexa {
namespace {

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

const std::string kSetFiles = "UPDATE jobs SET output_files = ? WHERE id = ?";

Result<std::optional<std::string>> claim_on(Connection& c, const std::string& id, const std::string& url,
                                            const std::optional<std::string>& video,
                                            const RecordedFile& written, const std::string& printed_path,
                                            const std::string& record_json) {
    auto transaction = Transaction::begin_immediate(c);
    if (!transaction) return fail(std::move(transaction.error()));
    auto others = find_file_holders_on(c, FileQuery{id, {written.path, printed_path}, {}});
    if (!others) return fail(std::move(others.error()));
    for (const auto& other : *others) {
        const bool holds = holds_file(other, written.path, written.identity, FileMatch::same_inode) ||
                           holds_file(other, printed_path, written.identity, FileMatch::same_inode);
        if (holds && !same_video(other, video, url)) return std::optional<std::string>(other.id);
    }
    if (auto stored = c.execute(kSetFiles, {record_json, id}); !stored)
        return fail(std::move(stored.error()));
    // Known apart from the job, for as long as the file is there.
    if (video && written.identity) {
        if (auto known = remember_file_on(c, written.path, *video, *written.identity); !known)
            return fail(std::move(known.error()));
        if (auto done = forget_finished_downloads_on(c, name_prefix(written.path), *video); !done)
            return fail(std::move(done.error()));
    }
    if (auto committed = transaction->commit(); !committed) return fail(std::move(committed.error()));
    return std::optional<std::string>();
}

Result<bool> changed_one(Result<std::uint64_t> changed) {
    if (!changed) return fail(std::move(changed.error()));
    return *changed > 0;
}

}  // namespace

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
    DbPool db, std::string id, std::string url, std::optional<std::string> video, RecordedFile written,
    std::string printed_path, std::string record_json) {
    return db.run(claim_on, std::move(id), std::move(url), std::move(video), std::move(written),
                  std::move(printed_path), std::move(record_json));
}

}  // namespace vexa
