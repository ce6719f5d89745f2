#include "services/jobs/job_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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
#include "services/jobs/answered_cancels.h"
#include "services/jobs/owed_deletions.h"
#include "services/jobs/rowless_file_deletion.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

const std::string kListAll = "SELECT * FROM jobs ORDER BY created_at ASC, id ASC";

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

std::string marks(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
    return text;
}

// The rows of the asked statuses, and those of jobs with an answered cancel,
// whose row may still read another status than the one they are shown with.
std::string filtered_statement(std::size_t statuses, std::size_t answered) {
    std::string statement = "SELECT * FROM jobs WHERE status IN (" + marks(statuses) + ")";
    if (answered > 0) statement += " OR id IN (" + marks(answered) + ")";
    return statement + " ORDER BY created_at DESC, id DESC";
}

Result<void> for_each_listed(Connection& connection, const std::optional<std::vector<std::string>>& statuses,
                             const AnsweredCancels& answered, JobRowReader::Files files,
                             const std::function<Result<void>(Job&&)>& visit) {
    JobRowReader reader(files);
    const bool all = !statuses || statuses->empty();
    const auto read = [&](const StatementRow& row) -> Result<void> {
        auto job = reader.read(row);
        if (!job) return fail(std::move(job.error()));
        if (auto known = answered.find(job->id); known != answered.end())
            apply_answered_cancel(*job, known->second);
        if (!all &&
            std::find(statuses->begin(), statuses->end(), job_status_text(job->status)) == statuses->end())
            return {};
        return visit(std::move(*job));
    };
    if (all) return connection.for_each_row(kListAll, {}, read);
    std::vector<SqlParam> params(statuses->begin(), statuses->end());
    for (const auto& [id, cancel] : answered) params.emplace_back(id);
    return connection.for_each_row(filtered_statement(statuses->size(), answered.size()), params, read);
}

Result<std::vector<Job>> list_on(Connection& connection,
                                 const std::optional<std::vector<std::string>>& statuses,
                                 const AnsweredCancels& answered) {
    std::vector<Job> jobs;
    auto listed = for_each_listed(connection, statuses, answered, JobRowReader::Files::read,
                                  [&](Job&& job) -> Result<void> {
                                      jobs.push_back(std::move(job));
                                      return {};
                                  });
    if (!listed) return fail(std::move(listed.error()));
    return jobs;
}

Result<std::string> list_json_on(Connection& connection,
                                 const std::optional<std::vector<std::string>>& statuses,
                                 const AnsweredCancels& answered) {
    std::string out = "[";
    JobJsonWriter writer;
    auto listed = for_each_listed(connection, statuses, answered, JobRowReader::Files::skip,
                                  [&](Job&& job) -> Result<void> {
                                      if (out.size() > 1) out += ',';
                                      writer.append(out, job);
                                      return {};
                                  });
    if (!listed) return fail(std::move(listed.error()));
    out += ']';
    return out;
}

// Deletes the rows of `jobs` with `statement` (guarded by status) in one
// transaction, recording the deletion of their files as owed when `owe`;
// answers the jobs whose rows were deleted.
Result<std::vector<Job>> remove_rows_on(Connection& connection, const std::string& statement,
                                        const std::vector<Job>& jobs, bool owe) {
    auto transaction = Transaction::begin_immediate(connection);
    if (!transaction) return fail(std::move(transaction.error()));
    std::vector<Job> removed;
    for (const auto& job : jobs) {
        auto changed = connection.execute(statement, {job.id});
        if (!changed) return fail(std::move(changed.error()));
        if (*changed != 1) continue;
        if (owe) {
            if (auto owed = owe_deletion_on(connection, job); !owed) return fail(std::move(owed.error()));
        }
        removed.push_back(job);
    }
    if (auto committed = transaction->commit(); !committed) return fail(std::move(committed.error()));
    return removed;
}

}  // namespace

asio::awaitable<Result<std::vector<Job>>> list_jobs(DbPool db,
                                                    std::optional<std::vector<std::string>> statuses,
                                                    AnsweredCancels answered) {
    return db.read([statuses = std::move(statuses), answered = std::move(answered)](Connection& connection) {
        return list_on(connection, statuses, answered);
    });
}

asio::awaitable<Result<std::string>> list_jobs_json(DbPool db,
                                                    std::optional<std::vector<std::string>> statuses,
                                                    AnsweredCancels answered) {
    return db.read([statuses = std::move(statuses), answered = std::move(answered)](Connection& connection) {
        return list_json_on(connection, statuses, answered);
    });
}

asio::awaitable<Result<Job>> cancel_job(std::shared_ptr<JobQueue> queue, AppHandle& app, std::string id) {
    DbPool db = queue->db();
    auto read = co_await get_job(db, id);
    if (!read) co_return fail(std::move(read.error()));
    if (!*read) co_return fail(not_found());
    auto control = queue->running_control(id);
    // A retry accepted while an earlier cancel's row waited is taken back: it
    // is never stored, and a row it stored just now is cancelled below.
    const bool retry_taken_back = control && control->withdraw_retry();
    if (is_finished((*read)->status) && !retry_taken_back) co_return std::move(**read);

    // The flag and the kill happen under the attempt's own lock, so a child
    // that the runner records later is killed by the runner itself.
    if (control) control->cancel();

    if (auto stored = co_await mark_cancelled(db, id); !stored) {
        // The database refused the row (another program holds its write lock,
        // a full disk), but a running download was stopped: that is done, and
        // its attempt stores the cancel once the database answers.
        if (!control || !(is_active((*read)->status) || retry_taken_back))
            co_return fail(std::move(stored.error()));
        log_line("jobs", fmt::format("job {}: cancelled; storing it waits for the database: {}", id,
                                     format_app_error_with_detail(stored.error())));
        // Until then the job is listed as cancelled, and a retry is accepted.
        Job cancelled =
            as_cancelled(std::move(**read), control->note_answered_cancel(now_millis()).cancelled_at);
        (void)app.emit("job:updated", to_json(cancelled));
        co_return cancelled;
    }
    // The scheduler may have claimed the job after the look above and its
    // run read the row before the cancel was stored: that run is in the
    // running set now, and only its flag ends a wait of its setup (a folder
    // on a mount that does not answer). A run whose row reads cancelled after
    // this look is that one; a retry's run would have found its row queued.
    auto entered = queue->running_control(id);
    auto after = co_await get_job(db, id);
    if (!after) co_return fail(std::move(after.error()));
    if (!*after) co_return fail(not_found());
    if (entered && (*after)->status == JobStatus::Cancelled) entered->cancel();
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
    auto control = queue->running_control(id);
    auto answered = control ? control->answered_cancel() : std::nullopt;
    if (answered && answered->retried_at) co_return fail(active_for_retry());
    if (!is_finished((*read)->status)) {
        // The cancel answered while the database refused its row: the job is
        // cancelled as far as the page knows. The retry is noted and stored
        // by the old attempt's worker once that attempt has ended.
        if (!answered || !control->accept_retry(now_millis())) co_return fail(active_for_retry());
        Job queued = as_requeued(std::move(**read));
        (void)app.emit("job:updated", to_json(queued));
        co_return queued;
    }

    auto changed = co_await requeue_finished_job(db, id);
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
        const std::vector<Job> looked_at{**read};  // named: g++ 12 destroys temporaries of a co_await twice
        if (auto reachable = co_await check_folders_answer(app.runtime(), looked_at); !reachable)
            co_return fail(std::move(reachable.error()));
    }

    auto remove = [](Connection& connection, const std::vector<Job>& jobs, bool owe) {
        return remove_rows_on(connection, kRemove, jobs, owe);
    };
    const std::vector<Job> removing{**read};  // named: g++ 12 destroys temporaries of a co_await twice
    auto removed = co_await db.run(remove, removing, delete_file);
    if (!removed) co_return fail(std::move(removed.error()));
    if (removed->empty()) {
        // Claimed meanwhile, or removed by someone else.
        auto again = co_await get_job(db, id);
        if (!again) co_return fail(std::move(again.error()));
        if (*again) co_return fail(active_for_remove());
    }
    // The row goes first, its files owed: a failed delete must not leave a
    // job whose file is gone, and a quit before the delete leaves it owed.
    Result<void> deleted;
    if (delete_file && !removed->empty()) deleted = co_await delete_files_of(queue, app, std::move(*removed));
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

    auto remove = [](Connection& connection, const std::vector<Job>& jobs, bool owe) {
        return remove_rows_on(connection, kRemoveFinished, jobs, owe);
    };
    auto removed = co_await db.run(remove, std::move(*finished), delete_files);
    if (!removed) co_return fail(std::move(removed.error()));
    std::uint64_t count = removed->size();
    Result<void> deleted;
    if (delete_files) deleted = co_await delete_files_of(queue, app, std::move(*removed));
    (void)app.emit("jobs:cleared", nlohmann::ordered_json{{"count", count}});
    if (!deleted) co_return fail(std::move(deleted.error()));
    co_return count;
}

}  // namespace vexa
