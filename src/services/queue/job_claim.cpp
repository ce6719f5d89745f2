/*
 * Claims queued jobs for the scheduler through the database. claim_next_job runs one write
 * transaction that pages through queued jobs oldest first and keeps the first one that the
 * ClaimFilter lets start. It then moves that job from queued to starting with a start time and
 * reads the row back as a Job. queued_folders_of_links tells the scheduler which folders to look
 * up before a claim, so may_start has their identities without any disk call inside the
 * transaction. requeue_claimed_job undoes a claim whose job may not start after all.
 */
#include "services/queue/job_claim.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "infrastructure/db/clock.h"
#include "infrastructure/db/job_row.h"

namespace vexa {
namespace {

// The status = 'queued' guard makes the UPDATE change no row when the job has already left the
// queue, which claim_on answers as no claim.
const std::string kClaim =
    "UPDATE jobs SET status = 'starting', started_at = ? WHERE id = ? AND status = 'queued'";
const std::string kReadBack = "SELECT * FROM jobs WHERE id = ?";
// Only a row still in 'starting' goes back, so a job that has already moved past 'starting' is
// left as it is.
const std::string kRequeue =
    "UPDATE jobs SET status = 'queued', started_at = NULL WHERE id = ? AND status = 'starting'";

// Ties in created_at fall back to id, so the order is total and OFFSET neither skips nor repeats a
// row between pages within one transaction.
const std::string kQueuedPage =
    "SELECT id, url, output_dir FROM jobs WHERE status = 'queued' ORDER BY created_at ASC, id ASC LIMIT ? "
    "OFFSET ?";
constexpr std::int64_t kPageSize = 64;

// json_each turns the JSON array text into rows, so any number of links binds as one parameter;
// DISTINCT gives each folder text once.
const std::string kQueuedFoldersOfLinks =
    "SELECT DISTINCT output_dir FROM jobs WHERE status = 'queued' AND url IN (SELECT value FROM "
    "json_each(?))";

// Whether a queued job may start beside the running ones. Only a job whose
// link is in use needs its folder's identity, found before the claim.
bool may_start(const ClaimFilter& filter, const std::string& id, const std::string& url,
               const std::string& folder) {
    // A job that still has a running entry, such as an old attempt winding down after a cancel, is
    // not claimed until that entry goes; busy_ids is unsorted, hence find.
    if (std::find(filter.busy_ids.begin(), filter.busy_ids.end(), id) != filter.busy_ids.end()) return false;
    // A link that no running job uses may start whatever its folder; claim_filter sorts the lists
    // that binary_search needs.
    if (!std::binary_search(filter.busy_links.begin(), filter.busy_links.end(), url)) return true;
    // While a running job of this link has no known folder, that folder could be any folder, so
    // every queued job of the link waits.
    if (std::binary_search(filter.unsettled_links.begin(), filter.unsettled_links.end(), url)) return false;
    auto identity = filter.folders.find(folder);
    if (identity == filter.folders.end()) return false;  // not looked up, or its folder hangs
    // Example: a running target (u, dev:1:2) blocks a queued job of u whose folder maps to
    // dev:1:2, but not one whose folder maps to dev:1:3.
    return !std::binary_search(filter.busy_targets.begin(), filter.busy_targets.end(),
                               JobTarget{url, identity->second});
}

// The oldest queued job that may start now; the busy ones are skipped in
// order, so a waiting duplicate never holds up the jobs behind it.
Result<std::optional<std::string>> pick(Connection& connection, const ClaimFilter& filter) {
    // With 64 rows a page, a filter that skips the first 100 queued jobs reads offsets 0 and 64
    // and picks from the second page.
    for (std::int64_t offset = 0;; offset += kPageSize) {
        auto rows = connection.fetch_all(kQueuedPage, {kPageSize, offset});
        if (!rows) return fail(std::move(rows.error()));
        for (const auto& row : *rows) {
            auto id = row.text("id");
            if (!id) return fail(std::move(id.error()));
            auto url = row.text("url");
            if (!url) return fail(std::move(url.error()));
            auto folder = row.text("output_dir");
            if (!folder) return fail(std::move(folder.error()));
            if (may_start(filter, *id, *url, *folder)) return std::optional<std::string>(std::move(*id));
        }
        // A short page is the last: 10 rows at offset 128, or none at all, means no queued job may
        // start now, answered as nothing and not as an error.
        if (static_cast<std::int64_t>(rows->size()) < kPageSize) return std::optional<std::string>();
    }
}

Result<std::optional<Job>> claim_on(Connection& connection, const ClaimFilter& filter) {
    // An immediate transaction takes the write lock before the reads, so no other connection can
    // change the picked row between pick and the UPDATE.
    auto transaction = Transaction::begin_immediate(connection);
    if (!transaction) return fail(std::move(transaction.error()));
    auto picked = pick(connection, filter);
    if (!picked) return fail(std::move(picked.error()));
    // No job may start: the empty transaction is committed and nothing is answered.
    if (!*picked) {
        if (auto committed = transaction->commit(); !committed) return fail(std::move(committed.error()));
        return std::optional<Job>();
    }
    auto changed = connection.execute(kClaim, {now_millis(), **picked});
    if (!changed) return fail(std::move(changed.error()));
    if (*changed != 1) return std::optional<Job>();  // the transaction rolls back
    auto row = connection.fetch_optional(kReadBack, {**picked});
    if (!row) return fail(std::move(row.error()));
    if (!*row) return std::optional<Job>();
    auto job = job_from_row(**row);
    if (!job) return fail(std::move(job.error()));
    // The commit comes only after the row has become a Job, so a row that fails to parse leaves
    // nothing committed.
    if (auto committed = transaction->commit(); !committed) return fail(std::move(committed.error()));
    return std::optional<Job>(std::move(*job));
}

}  // namespace

asio::awaitable<Result<std::optional<Job>>> claim_next_job(DbPool db, ClaimFilter filter) {
    return db.run(
        [filter = std::move(filter)](Connection& connection) { return claim_on(connection, filter); });
}

asio::awaitable<Result<std::vector<std::string>>> queued_folders_of_links(DbPool db,
                                                                          std::vector<std::string> links) {
    // The link list is turned into one JSON array text for json_each in the query.
    return db.read(
        [links = nlohmann::json(links).dump()](Connection& connection) -> Result<std::vector<std::string>> {
            auto rows = connection.fetch_all(kQueuedFoldersOfLinks, {links});
            if (!rows) return fail(std::move(rows.error()));
            std::vector<std::string> folders;
            for (const auto& row : *rows) {
                auto folder = row.text("output_dir");
                if (!folder) return fail(std::move(folder.error()));
                folders.push_back(std::move(*folder));
            }
            return folders;
        });
}

// Succeeds without changing anything when the row is no longer 'starting'.
asio::awaitable<Result<void>> requeue_claimed_job(DbPool db, std::string id) {
    return db.run([id = std::move(id)](Connection& connection) -> Result<void> {
        auto changed = connection.execute(kRequeue, {id});
        if (!changed) return fail(std::move(changed.error()));
        return {};
    });
}

}  // namespace vexa
