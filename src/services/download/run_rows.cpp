#include "services/download/run_rows.h"


namespace vexa {
namespace {

const std::string kSetState =
    "UPDATE jobs SET status = ?, stage = ? WHERE id = ?\n"
    "               AND status IN ('starting', 'downloading', 'postprocessing')";

const std::string kSetProgress =
    "UPDATE jobs SET status = ?, stage = ?, progress_json = ? WHERE id = ?\n"
    "               AND status IN ('starting', 'downloading', 'postprocessing')";

const std::string kCompleted =
    "UPDATE jobs\n"
    "               SET status = 'completed', stage = '已完成', output_path = ?,\n"
    "                   progress_json = ?, error_code = NULL, error_message = NULL,\n"
    "                   error_detail = NULL, finished_at = ?\n"
    "               WHERE id = ? AND status IN ('starting', 'downloading', 'postprocessing')";

const std::string kSkipped =
    "UPDATE jobs\n"
    "               SET status = 'completed', stage = ?, output_path = NULL,\n"
    "                   progress_json = '{}', error_code = NULL, error_message = NULL,\n"
    "                   error_detail = NULL, finished_at = ?\n"
    "               WHERE id = ? AND status IN ('starting', 'downloading', 'postprocessing')";

const std::string kFailed =
    "UPDATE jobs\n"
    "               SET status = 'failed', stage = '失败', error_code = ?,\n"
    "                   error_message = ?, error_detail = ?, finished_at = ?\n"
    "               WHERE id = ? AND status IN ('starting', 'downloading', 'postprocessing')";

Result<bool> changed_one(Result<std::uint64_t> changed) {
    if (!changed) return fail(std::move(changed.error()));
    return *changed > 0;
}

}  // namespace

asio::awaitable<Result<bool>> store_running_state(DbPool db, std::string id, JobStatus status, std::string stage) {
    return db.run([](Connection& c, const std::string& id, JobStatus status, const std::string& stage) {
        return changed_one(c.execute(kSetState, {std::string(job_status_text(status)), stage, id}));
    }, std::move(id), status, std::move(stage));
}

asio::awaitable<Result<bool>> store_running_progress(DbPool db, std::string id, JobStatus status, std::string stage,
                                                     std::string progress_json) {
    return db.run(
        [](Connection& c, const std::string& id, JobStatus status, const std::string& stage, const std::string& json) {
            return changed_one(c.execute(kSetProgress, {std::string(job_status_text(status)), stage, json, id}));
        },
        std::move(id), status, std::move(stage), std::move(progress_json));
}

asio::awaitable<Result<bool>> store_completed(DbPool db, std::string id, std::string path, std::string progress_json,
                                              std::int64_t finished_at) {
    return db.run(
        [](Connection& c, const std::string& id, const std::string& path, const std::string& json, std::int64_t at) {
            return changed_one(c.execute(kCompleted, {path, json, at, id}));
        },
        std::move(id), std::move(path), std::move(progress_json), finished_at);
}

asio::awaitable<Result<bool>> store_skipped(DbPool db, std::string id, std::string stage, std::int64_t finished_at) {
    return db.run([](Connection& c, const std::string& id, const std::string& stage, std::int64_t at) {
        return changed_one(c.execute(kSkipped, {stage, at, id}));
    }, std::move(id), std::move(stage), finished_at);
}

asio::awaitable<Result<bool>> store_failed(DbPool db, std::string id, AppError error, std::int64_t finished_at) {
    return db.run([](Connection& c, const std::string& id, const AppError& error, std::int64_t at) {
        return changed_one(c.execute(kFailed, {error.code, error.message, error.detail, at, id}));
    }, std::move(id), std::move(error), finished_at);
}

}  // namespace vexa
