#include "services/jobs/job_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "infrastructure/db/clock.h"
#include "infrastructure/db/job_row.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/db/status_sql.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "models/job_json_writer.h"
#include "services/app/app_handle.h"
#include "services/jobs/file_holders.h"
#include "services/jobs/job_files.h"
#include "services/jobs/known_files.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

const std::string kListAll = "SELECT * FROM jobs ORDER BY created_at ASC, id ASC";

const std::string kRetry =
    "UPDATE jobs\n"
    "               SET status = 'queued', stage = NULL, progress_json = '{}',\n"
    "                   output_path = NULL, error_code = NULL, error_message = NULL,\n"
    "                   error_detail = NULL, started_at = NULL, finished_at = NULL,\n"
    "                   created_at = ?\n"
    "               WHERE id = ? AND status IN " +
    finished_statuses_sql();

// Guarded like the claim, so a job that was claimed meanwhile is never deleted under its runner.
const std::string kRemove = "DELETE FROM jobs WHERE id = ? AND status IN " + idle_statuses_sql();

const std::string kListFinished =
    "SELECT * FROM jobs WHERE status IN " + finished_statuses_sql() + " ORDER BY created_at ASC, id ASC";

const std::string kRemoveFinished = "DELETE FROM jobs WHERE id = ? AND status IN " + finished_statuses_sql();

AppError not_found() { return new_app_error("job_not_found", "任务不存在"); }
AppError active_for_retry() { return new_app_error("job_active", "任务正在进行或已在队列中，不能重试"); }
AppError active_for_remove() { return new_app_error("job_active", "任务正在下载，请先取消后再删除"); }
AppError not_retryable() { return new_app_error("job_not_retryable", "当前任务状态不能重试"); }

AppError folder_unusable(std::string detail) {
    return with_detail(new_app_error("invalid_output_dir", "下载目录不可用"), std::move(detail));
}

// The folders that a deletion of the jobs' files reads: their own folders
// and those of every file they recorded.
std::set<std::string> folders_of(const std::vector<Job>& jobs) {
    std::set<std::string> folders;
    const auto add_parent = [&](const std::string& file) {
        const std::filesystem::path path(file);
        if (path.is_absolute()) folders.insert(path.parent_path().lexically_normal().string());
    };
    for (const auto& job : jobs) {
        if (std::filesystem::path(job.output_dir).is_absolute())
            folders.insert(std::filesystem::path(job.output_dir).lexically_normal().string());
        for (const auto& file : job.files.outputs) add_parent(file.path);
        for (const auto& download : job.files.downloads) add_parent(download);
    }
    return folders;
}

// A removal with files is refused before any row goes when a folder of
// those files does not answer: on a place known not to answer at once, else
// once a look into the folder has waited kPathAnswerLimit. Its files could
// not be deleted now, and a row that went without them would leave them
// with nothing to delete them from.
asio::awaitable<Result<void>> check_folders_answer(Runtime& runtime, const std::vector<Job>& jobs) {
    for (const auto& folder : folders_of(jobs)) {
        auto look = [folder] {
            std::error_code error;  // a folder that is gone has nothing to delete: it answered
            std::filesystem::directory_iterator listing(folder, error);
            return true;
        };
        std::string path = folder;  // named, not a temporary of the co_await: g++ 12 destroys those twice
        auto looked = co_await run_on_path(runtime, BlockingKind::file_deletion, std::move(path),
                                           kPathAnswerLimit, look);
        if (!looked)
            co_return fail(folder_unusable(describe_stall(folder, looked.error(), kPathAnswerLimit)));
    }
    co_return Result<void>{};
}

// A job whose row is gone, with what the remaining jobs hold of its files.
struct RowlessJob {
    Job job;
    std::vector<Job> others;
};

// Deletes the files of jobs whose rows are gone, keeping what the remaining
// jobs record or a running download reserves. The folders are the user's and
// may have stopped answering since they were looked at: the deletion of each
// place's jobs is waited for at most kPathAnswerLimit and otherwise goes on
// by itself until every file there is deleted, which the answer says.
asio::awaitable<Result<void>> delete_files_of(std::shared_ptr<JobQueue> queue, AppHandle& app,
                                              std::vector<Job> jobs) {
    std::map<std::string, std::vector<RowlessJob>> by_place;
    for (auto& job : jobs) {
        auto others = co_await find_file_holders(queue->db(), files_query(job));
        if (!others) continue;  // what others hold is unknown: nothing goes
        std::string place = app.runtime().hanging_places().place_of(job.output_dir);
        by_place[place].push_back(RowlessJob{std::move(job), std::move(*others)});
    }
    Result<void> outcome;
    for (auto& [place, rowless] : by_place) {
        const std::string folder = rowless.front().job.output_dir;
        // The queue outlives the wait (this frame holds it); the work must
        // not hold it itself, or its last release could come after the runtime.
        auto remove = [reservations = &queue->file_reservations(), rowless = std::move(rowless)] {
            std::vector<std::pair<std::string, DeletionReport>> reports;
            for (const auto& gone : rowless)
                reports.emplace_back(gone.job.id, delete_job_files(gone.job, gone.others, *reservations));
            return reports;
        };
        std::string path = folder;  // named, not a temporary of the co_await: g++ 12 destroys those twice
        auto reports = co_await run_on_path(app.runtime(), BlockingKind::file_deletion, std::move(path),
                                            kPathAnswerLimit, std::move(remove), OnHangingPlace::hand_over);
        if (!reports) {
            if (outcome)
                outcome = fail(
                    folder_unusable(fmt::format("{}；任务已删除，文件将在它恢复响应后删除",
                                                describe_stall(folder, reports.error(), kPathAnswerLimit))));
            continue;
        }
        for (auto& [id, report] : *reports) {
            for (const auto& kept : report.kept)
                log_line("jobs", fmt::format("job {}: file kept: {}", id, kept));
            // What is gone is no longer known to hold its video.
            if (auto forgotten = co_await forget_known(queue->db(), std::move(report.gone_files),
                                                       std::move(report.gone_downloads));
                !forgotten)
                log_line("jobs", "forgetting deleted files failed: " + format_app_error(forgotten.error()));
        }
    }
    co_return outcome;
}

std::string filtered_statement(std::size_t count) {
    std::string marks;
    for (std::size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ", ?";
    return "SELECT * FROM jobs WHERE status IN (" + marks + ") ORDER BY created_at DESC, id DESC";
}

Result<void> for_each_listed(Connection& connection, const std::optional<std::vector<std::string>>& statuses,
                             JobRowReader::Files files, const std::function<Result<void>(Job&&)>& visit) {
    JobRowReader reader(files);
    const auto read = [&](const StatementRow& row) -> Result<void> {
        auto job = reader.read(row);
        if (!job) return fail(std::move(job.error()));
        return visit(std::move(*job));
    };
    if (!statuses || statuses->empty()) return connection.for_each_row(kListAll, {}, read);
    std::vector<SqlParam> params(statuses->begin(), statuses->end());
    return connection.for_each_row(filtered_statement(statuses->size()), params, read);
}

Result<std::vector<Job>> list_on(Connection& connection,
                                 const std::optional<std::vector<std::string>>& statuses) {
    std::vector<Job> jobs;
    auto listed =
        for_each_listed(connection, statuses, JobRowReader::Files::read, [&](Job&& job) -> Result<void> {
            jobs.push_back(std::move(job));
            return {};
        });
    if (!listed) return fail(std::move(listed.error()));
    return jobs;
}

Result<std::string> list_json_on(Connection& connection,
                                 const std::optional<std::vector<std::string>>& statuses) {
    std::string out = "[";
    JobJsonWriter writer;
    auto listed =
        for_each_listed(connection, statuses, JobRowReader::Files::skip, [&](Job&& job) -> Result<void> {
            if (out.size() > 1) out += ',';
            writer.append(out, job);
            return {};
        });
    if (!listed) return fail(std::move(listed.error()));
    out += ']';
    return out;
}

// Deletes the given finished jobs in one transaction; answers those that were deleted.
Result<std::vector<Job>> remove_finished_on(Connection& connection, const std::vector<Job>& jobs) {
    auto transaction = Transaction::begin_immediate(connection);
    if (!transaction) return fail(std::move(transaction.error()));
    std::vector<Job> removed;
    for (const auto& job : jobs) {
        auto changed = connection.execute(kRemoveFinished, {job.id});
        if (!changed) return fail(std::move(changed.error()));
        if (*changed == 1) removed.push_back(job);
    }
    if (auto committed = transaction->commit(); !committed) return fail(std::move(committed.error()));
    return removed;
}

}  // namespace

asio::awaitable<Result<std::vector<Job>>> list_jobs(DbPool db,
                                                    std::optional<std::vector<std::string>> statuses) {
    return db.read(
        [statuses = std::move(statuses)](Connection& connection) { return list_on(connection, statuses); });
}

asio::awaitable<Result<std::string>> list_jobs_json(DbPool db,
                                                    std::optional<std::vector<std::string>> statuses) {
    return db.read([statuses = std::move(statuses)](Connection& connection) {
        return list_json_on(connection, statuses);
    });
}

asio::awaitable<Result<Job>> cancel_job(std::shared_ptr<JobQueue> queue, AppHandle& app, std::string id) {
    DbPool db = queue->db();
    auto read = co_await get_job(db, id);
    if (!read) co_return fail(std::move(read.error()));
    if (!*read) co_return fail(not_found());
    if (is_finished((*read)->status)) co_return std::move(**read);

    // The flag and the kill happen under the attempt's own lock, so a child
    // that the runner records later is killed by the runner itself.
    auto control = queue->running_control(id);
    if (control) control->cancel();

    if (auto stored = co_await mark_cancelled(db, id); !stored) {
        // The database refused the row (another program holds its write lock,
        // a full disk), but a running download was stopped: that is done, and
        // its attempt stores the cancel once the database answers.
        if (!control || !is_active((*read)->status)) co_return fail(std::move(stored.error()));
        log_line("jobs", fmt::format("job {}: cancelled; storing it waits for the database: {}", id,
                                     format_app_error_with_detail(stored.error())));
        Job cancelled = std::move(**read);
        cancelled.status = JobStatus::Cancelled;
        cancelled.stage.reset();
        cancelled.finished_at = now_millis();
        (void)app.emit("job:updated", to_json(cancelled));
        co_return cancelled;
    }
    auto after = co_await get_job(db, id);
    if (!after) co_return fail(std::move(after.error()));
    if (!*after) co_return fail(not_found());
    (void)app.emit("job:updated", to_json(**after));
    co_return std::move(**after);
}

asio::awaitable<Result<Job>> retry_job(std::shared_ptr<JobQueue> queue, AppHandle& app, std::string id) {
    DbPool db = queue->db();
    auto read = co_await get_job(db, id);
    if (!read) co_return fail(std::move(read.error()));
    if (!*read) co_return fail(not_found());
    // A job whose cancelled attempt is still ending (its entry is still in
    // the running set) is queued all the same: the scheduler starts no job
    // that has an entry, so the new attempt begins once the old one is over,
    // and the old one's last writes leave a queued row alone.
    if (!is_finished((*read)->status)) co_return fail(active_for_retry());

    auto retry = [](Connection& connection, const std::string& id) {
        return connection.execute(kRetry, {now_millis(), id});
    };
    auto changed = co_await db.run(retry, id);
    if (!changed) co_return fail(std::move(changed.error()));
    if (*changed == 0) co_return fail(not_retryable());

    auto after = co_await get_job(db, id);
    if (!after) co_return fail(std::move(after.error()));
    if (!*after) co_return fail(not_retryable());
    (void)app.emit("job:updated", to_json(**after));
    queue->wake();
    co_return std::move(**after);
}

asio::awaitable<Result<void>> remove_job(std::shared_ptr<JobQueue> queue, AppHandle& app, std::string id,
                                         bool delete_file) {
    DbPool db = queue->db();
    auto read = co_await get_job(db, id);
    if (!read) co_return fail(std::move(read.error()));
    if (!*read) co_return Result<void>{};
    if (is_active((*read)->status) || queue->is_running(id)) co_return fail(active_for_remove());
    if (delete_file) {
        const std::vector<Job> removing{**read};  // named: g++ 12 destroys temporaries of a co_await twice
        if (auto reachable = co_await check_folders_answer(app.runtime(), removing); !reachable)
            co_return fail(std::move(reachable.error()));
    }

    auto remove = [](Connection& connection, const std::string& id) {
        return connection.execute(kRemove, {id});
    };
    auto changed = co_await db.run(remove, id);
    if (!changed) co_return fail(std::move(changed.error()));
    if (*changed == 0) {
        // Claimed meanwhile, or removed by someone else.
        auto again = co_await get_job(db, id);
        if (!again) co_return fail(std::move(again.error()));
        if (*again) co_return fail(active_for_remove());
    }
    // The row goes first: a failed delete must not leave a job whose file is gone.
    Result<void> deleted;
    if (delete_file) {
        std::vector<Job> removed;
        removed.push_back(std::move(**read));
        deleted = co_await delete_files_of(queue, app, std::move(removed));
    }
    (void)app.emit("job:removed", nlohmann::ordered_json{{"id", id}});
    co_return deleted;
}

asio::awaitable<Result<std::uint64_t>> clear_finished(std::shared_ptr<JobQueue> queue, AppHandle& app,
                                                      bool delete_files) {
    DbPool db = queue->db();
    auto list = [](Connection& connection) -> Result<std::vector<Job>> {
        auto rows = connection.fetch_all(kListFinished);
        if (!rows) return fail(std::move(rows.error()));
        return jobs_from_rows(*rows);
    };
    auto finished = co_await db.run(list);
    if (!finished) co_return fail(std::move(finished.error()));
    std::erase_if(*finished, [&](const Job& job) { return queue->is_running(job.id); });
    if (delete_files) {
        if (auto reachable = co_await check_folders_answer(app.runtime(), *finished); !reachable)
            co_return fail(std::move(reachable.error()));
    }

    auto remove = [](Connection& connection, const std::vector<Job>& jobs) {
        return remove_finished_on(connection, jobs);
    };
    auto removed = co_await db.run(remove, std::move(*finished));
    if (!removed) co_return fail(std::move(removed.error()));
    std::uint64_t count = removed->size();
    Result<void> deleted;
    if (delete_files) deleted = co_await delete_files_of(queue, app, std::move(*removed));
    (void)app.emit("jobs:cleared", nlohmann::ordered_json{{"count", count}});
    if (!deleted) co_return fail(std::move(deleted.error()));
    co_return count;
}

}  // namespace vexa
