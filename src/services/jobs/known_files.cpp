/*
 * Keeps the `known_files` table, one row per kind ("file", "download" or "sidecar") and path,
 * through SQL run on a Connection. Each `*_on` function works on the connection it is given, and
 * each awaitable form moves its arguments into DbPool::run together with the matching `*_on`
 * function. Every insert is followed by a prune, so writes keep the table at kMaxKnownFiles rows
 * or fewer. Lookups turn rows into KnownFile values through known_from_row. Forgetting deletes by
 * kind and by a JSON list of paths.
 */
#include "services/jobs/known_files.h"

#include "infrastructure/db/clock.h"
#include "models/json_reader.h"
#include "models/json_writer.h"

namespace vexa {
namespace {

// An upsert keyed on (kind, path). A path already known for that kind gets the new video,
// identity, streams and time instead of a second row.
const std::string kRemember =
    "INSERT INTO known_files (kind, path, video, identity, streams, seen_at) VALUES (?, ?, ?, ?, ?, ?)\n"
    "               ON CONFLICT (kind, path) DO UPDATE SET video = excluded.video,\n"
    "                   identity = excluded.identity, streams = excluded.streams, seen_at = excluded.seen_at";

// The rows seen longest ago beyond the cap.
const std::string kPrune =
    "DELETE FROM known_files WHERE (kind, path) IN (\n"
    "               SELECT kind, path FROM known_files ORDER BY seen_at ASC, path ASC\n"
    "               LIMIT max(0, (SELECT count(*) FROM known_files) - ?))";

// Only a finished-file row for this exact path. The (kind, path) key allows at most one.
const std::string kFile =
    "SELECT path, video, identity, streams FROM known_files WHERE kind = 'file' AND path = ?";

// A plain text comparison of the first length(prefix) characters, so characters such as % or _ in
// a prefix match only themselves. The prefix fills two placeholders. An empty prefix matches every
// row of the kind, and results are capped at 1024, sorted by path.
const std::string kWithPrefix =
    "SELECT path, video, identity, streams FROM known_files\n"
    "               WHERE kind = ? AND substr(path, 1, length(?)) = ?\n"
    "               ORDER BY path ASC LIMIT 1024";

// The update runs only when the stored row is the same video's, has no identity, or differs in
// `$.device` or `$.inode`. IS NOT counts a missing member against a present one as different. A
// row held by another video on the same device and inode stays as it is, and the statement then
// changes nothing without failing.
const std::string kRememberSidecar =
    "INSERT INTO known_files (kind, path, video, identity, seen_at) VALUES ('sidecar', ?, ?, ?, ?)\n"
    "               ON CONFLICT (kind, path) DO UPDATE SET video = excluded.video,\n"
    "                   identity = excluded.identity, seen_at = excluded.seen_at\n"
    "               WHERE known_files.video = excluded.video OR known_files.identity IS NULL\n"
    "                   OR json_extract(known_files.identity, '$.device')\n"
    "                       IS NOT json_extract(excluded.identity, '$.device')\n"
    "                   OR json_extract(known_files.identity, '$.inode')\n"
    "                       IS NOT json_extract(excluded.identity, '$.inode')";

// All paths go in as one JSON array bound to a single parameter and expanded by json_each, so any
// number of paths takes one statement.
const std::string kForget =
    "DELETE FROM known_files WHERE kind = ? AND path IN (SELECT value FROM json_each(?))";

// The streams test passes when the row has no streams, when none are given, or when they are
// equal. So rows kept before streams existed, and calls without streams, both match. The prefix
// and the streams are each bound twice.
const std::string kForgetFinished =
    "DELETE FROM known_files WHERE kind = 'download' AND substr(path, 1, length(?)) = ? AND video = ?\n"
    "               AND (streams IS NULL OR ? IS NULL OR streams = ?)";

// With 50,003 rows and a cap of 50,000, the subquery's LIMIT is 3, and the three rows with the
// oldest seen_at (ties broken by path) are deleted. With fewer rows than the cap, max(0, …) gives
// 0 and nothing goes.
Result<void> prune(Connection& connection) {
    auto pruned = connection.execute(kPrune, {static_cast<std::int64_t>(kMaxKnownFiles)});
    if (!pruned) return fail(std::move(pruned.error()));
    return {};
}

// The row is stamped with now_millis(), so renewing a path moves it to the back of the pruning
// order. A failed insert returns before any prune.
Result<void> remember_on(Connection& connection, const char* kind, const std::string& path,
                         const std::string& video, std::optional<std::string> identity,
                         const std::optional<std::string>& streams) {
    auto stored =
        connection.execute(kRemember, {std::string(kind), path, video, identity, streams, now_millis()});
    if (!stored) return fail(std::move(stored.error()));
    return prune(connection);
}

// A column that cannot be read fails the whole row. Identity text that does not parse as JSON
// instead leaves identity empty, and the row is still returned.
Result<KnownFile> known_from_row(const Row& row) {
    auto path = row.text("path");
    if (!path) return fail(std::move(path.error()));
    auto video = row.text("video");
    if (!video) return fail(std::move(video.error()));
    auto identity = row.optional_text("identity");
    if (!identity) return fail(std::move(identity.error()));
    auto streams = row.optional_text("streams");
    if (!streams) return fail(std::move(streams.error()));
    KnownFile known{std::move(*path), std::move(*video), std::nullopt, std::move(*streams)};
    if (*identity) {
        if (auto json = parse_json(**identity)) known.identity = read_file_identity(*json);
    }
    return known;
}

std::string json_list(const std::vector<std::string>& texts) {
    return write_json(nlohmann::ordered_json(texts));
}

// The identity as a JSON object; the sidecar upsert compares its `$.device` and `$.inode` members
// with json_extract.
std::string identity_json(const FileIdentity& identity) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    write_file_identity(entry, identity);
    return write_json(entry);
}

// One unreadable row fails the whole list rather than being skipped.
Result<std::vector<KnownFile>> known_with_prefix(Connection& connection, const char* kind,
                                                 const std::string& prefix) {
    auto rows = connection.fetch_all(kWithPrefix, {std::string(kind), prefix, prefix});
    if (!rows) return fail(std::move(rows.error()));
    std::vector<KnownFile> known;
    for (const Row& row : *rows) {
        auto read = known_from_row(row);
        if (!read) return fail(std::move(read.error()));
        known.push_back(std::move(*read));
    }
    return known;
}

// An empty list returns at once, without touching the database.
Result<void> forget_kind(Connection& connection, const char* kind, const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    auto forgotten = connection.execute(kForget, {std::string(kind), json_list(paths)});
    if (!forgotten) return fail(std::move(forgotten.error()));
    return {};
}

}  // namespace

Result<void> remember_file_on(Connection& connection, const std::string& path, const std::string& video,
                              const FileIdentity& identity, const std::optional<std::string>& streams) {
    return remember_on(connection, "file", path, video, identity_json(identity), streams);
}

asio::awaitable<Result<void>> remember_file(DbPool db, std::string path, std::string video,
                                            FileIdentity identity, std::optional<std::string> streams) {
    return db.run(remember_file_on, std::move(path), std::move(video), std::move(identity),
                  std::move(streams));
}

Result<void> remember_download_on(Connection& connection, const std::string& path, const std::string& video,
                                  const std::optional<std::string>& streams) {
    return remember_on(connection, "download", path, video, std::nullopt, streams);
}

asio::awaitable<Result<void>> remember_download(DbPool db, std::string path, std::string video,
                                                std::optional<std::string> streams) {
    return db.run(remember_download_on, std::move(path), std::move(video), std::move(streams));
}

// An empty list opens no transaction, and entries without an identity are skipped. All upserts and
// a single prune share one immediate transaction. A failure partway returns before commit(), so
// nothing from this call is committed by it.
Result<void> remember_sidecars_on(Connection& connection, const std::vector<KnownFile>& files) {
    if (files.empty()) return {};
    auto transaction = Transaction::begin_immediate(connection);
    if (!transaction) return fail(std::move(transaction.error()));
    for (const auto& file : files) {
        if (!file.identity) continue;
        auto stored = connection.execute(
            kRememberSidecar, {file.path, file.video, identity_json(*file.identity), now_millis()});
        if (!stored) return fail(std::move(stored.error()));
    }
    if (auto pruned = prune(connection); !pruned) return pruned;
    return transaction->commit();
}

asio::awaitable<Result<void>> remember_sidecars(DbPool db, std::vector<KnownFile> files) {
    return db.run(remember_sidecars_on, std::move(files));
}

// Three reads, any of which failing fails the whole answer: the finished file at the exact path,
// then downloads and sidecars under the prefix.
Result<KnownName> known_name_on(Connection& connection, const std::string& path, const std::string& prefix) {
    KnownName known;
    auto file = connection.fetch_optional(kFile, {path});
    if (!file) return fail(std::move(file.error()));
    if (*file) {
        auto read = known_from_row(**file);
        if (!read) return fail(std::move(read.error()));
        known.file = std::move(*read);
    }
    auto downloads = known_with_prefix(connection, "download", prefix);
    if (!downloads) return fail(std::move(downloads.error()));
    known.downloads = std::move(*downloads);
    auto sidecars = known_with_prefix(connection, "sidecar", prefix);
    if (!sidecars) return fail(std::move(sidecars.error()));
    known.sidecars = std::move(*sidecars);
    return known;
}

asio::awaitable<Result<KnownName>> known_name(DbPool db, std::string path, std::string prefix) {
    return db.run(known_name_on, std::move(path), std::move(prefix));
}

// Deletes files, then downloads, then sidecars, stopping at the first failure. There is no
// transaction of its own, so earlier deletes are not taken back by a later failure.
Result<void> forget_known_on(Connection& connection, const std::vector<std::string>& files,
                             const std::vector<std::string>& downloads,
                             const std::vector<std::string>& sidecars) {
    if (auto forgotten = forget_kind(connection, "file", files); !forgotten) return forgotten;
    if (auto forgotten = forget_kind(connection, "download", downloads); !forgotten) return forgotten;
    return forget_kind(connection, "sidecar", sidecars);
}

Result<void> forget_finished_downloads_on(Connection& connection, const std::string& prefix,
                                          const std::string& video,
                                          const std::optional<std::string>& streams) {
    auto forgotten = connection.execute(kForgetFinished, {prefix, prefix, video, streams, streams});
    if (!forgotten) return fail(std::move(forgotten.error()));
    return {};
}

asio::awaitable<Result<void>> forget_known(DbPool db, std::vector<std::string> files,
                                           std::vector<std::string> downloads,
                                           std::vector<std::string> sidecars) {
    return db.run(forget_known_on, std::move(files), std::move(downloads), std::move(sidecars));
}

}  // namespace vexa
