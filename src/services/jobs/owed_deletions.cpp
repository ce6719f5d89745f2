/*
 * Writes, lists and drops the rows of the owed_deletions table. owe_deletion_on writes a job's id,
 * folder and serialized file record on the caller's connection, so it joins whatever transaction
 * that connection is in. owed_deletions reads the rows back as Job values through the pool.
 * settle_owed_deletions removes the rows of finished ids inside a single transaction.
 */
#include "services/jobs/owed_deletions.h"

#include <fmt/format.h>

#include "infrastructure/db/clock.h"
#include "models/job_file_record.h"

namespace vexa {
namespace {

const std::string kOwe =
    "INSERT OR REPLACE INTO owed_deletions (job_id, output_dir, output_files, owed_at)\n"
    "VALUES (?, ?, ?, ?)";

// The limit is formatted into the query once, when the string is initialised. Rows owed at the
// same millisecond are ordered by job_id, so the order and the cut at the limit are always the
// same.
const std::string kList = fmt::format(
    "SELECT job_id, output_dir, output_files FROM owed_deletions\n"
    "ORDER BY owed_at ASC, job_id ASC LIMIT {}",
    kMaxOwedRead);

const std::string kSettle = "DELETE FROM owed_deletions WHERE job_id = ?";

Result<Job> owed_job(const Row& row) {
    Job job;
    auto id = row.text("job_id");
    if (!id) return fail(std::move(id.error()));
    auto folder = row.text("output_dir");
    if (!folder) return fail(std::move(folder.error()));
    auto files = row.optional_text("output_files");
    if (!files) return fail(std::move(files.error()));
    job.id = std::move(*id);
    job.output_dir = std::move(*folder);
    // No output path: a record that reads as no files deletes nothing.
    job.files = job_file_record_from_column(*files);
    return job;
}

}  // namespace

Result<void> owe_deletion_on(Connection& connection, const Job& job) {
    // Without a file record there is nothing to tell the job's files from others, so no row is
    // written and the call still succeeds.
    if (job.files.empty()) return {};
    auto stored = connection.execute(
        kOwe, {job.id, job.output_dir, serialize_job_file_record(job.files), now_millis()});
    if (!stored) return fail(std::move(stored.error()));
    return {};
}

asio::awaitable<Result<std::vector<Job>>> owed_deletions(DbPool db) {
    auto list = [](Connection& connection) -> Result<std::vector<Job>> {
        auto rows = connection.fetch_all(kList);
        if (!rows) return fail(std::move(rows.error()));
        std::vector<Job> jobs;
        for (const Row& row : *rows) {
            auto job = owed_job(row);
            // One unreadable row fails the whole list rather than only its own job.
            if (!job) return fail(std::move(job.error()));
            jobs.push_back(std::move(*job));
        }
        return jobs;
    };
    co_return co_await db.run(list);
}

asio::awaitable<Result<void>> settle_owed_deletions(DbPool db, std::vector<std::string> ids) {
    auto settle = [](Connection& connection, const std::vector<std::string>& ids) -> Result<void> {
        // The deletes run inside one immediate transaction. It is committed only after every id's
        // delete has succeeded.
        auto transaction = Transaction::begin_immediate(connection);
        if (!transaction) return fail(std::move(transaction.error()));
        for (const auto& id : ids) {
            if (auto dropped = connection.execute(kSettle, {id}); !dropped)
                return fail(std::move(dropped.error()));
        }
        return transaction->commit();
    };
    co_return co_await db.run(settle, std::move(ids));
}

}  // namespace vexa
