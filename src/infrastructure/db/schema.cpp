#include "infrastructure/db/schema.h"

#include <fmt/format.h>

namespace vexa {

const std::string_view kSchemaScript = R"sql(
CREATE TABLE IF NOT EXISTS jobs (
    id             TEXT PRIMARY KEY,
    url            TEXT NOT NULL,
    title          TEXT,
    uploader       TEXT,
    thumbnail      TEXT,
    duration       REAL,
    preset         TEXT NOT NULL,
    output_dir     TEXT NOT NULL,
    options_json   TEXT NOT NULL DEFAULT '{}',
    status         TEXT NOT NULL,
    stage          TEXT,
    progress_json  TEXT NOT NULL DEFAULT '{}',
    output_path    TEXT,
    error_code     TEXT,
    error_message  TEXT,
    error_detail   TEXT,
    created_at     INTEGER NOT NULL,
    started_at     INTEGER,
    finished_at    INTEGER
);

CREATE INDEX IF NOT EXISTS idx_jobs_status  ON jobs(status);
CREATE INDEX IF NOT EXISTS idx_jobs_created ON jobs(created_at ASC);

CREATE TABLE IF NOT EXISTS settings (
    key         TEXT PRIMARY KEY,
    value       TEXT NOT NULL,
    updated_at  INTEGER NOT NULL
);
)sql";

Result<void> apply_schema(Connection& connection) { return connection.execute_script(kSchemaScript); }

Result<void> ensure_column(Connection& connection, std::string_view table, std::string_view column,
                           std::string_view definition) {
    auto columns = connection.fetch_all(fmt::format("PRAGMA table_info({})", table));
    if (!columns) return fail(std::move(columns.error()));
    for (const Row& row : *columns) {
        auto name = row.text("name");
        if (name && *name == column) return {};
    }
    auto added =
        connection.execute(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition));
    if (!added) return fail(std::move(added.error()));
    return {};
}

namespace {

const std::string_view kKnownFilesScript = R"sql(
CREATE TABLE known_files (
    kind      TEXT NOT NULL,
    path      TEXT NOT NULL,
    video     TEXT NOT NULL,
    identity  TEXT,
    streams   TEXT,
    seen_at   INTEGER NOT NULL,
    PRIMARY KEY (kind, path)
) WITHOUT ROWID;

CREATE INDEX idx_known_files_seen ON known_files(seen_at ASC);

INSERT OR IGNORE INTO known_files (kind, path, video, identity, seen_at)
    SELECT 'file', json_extract(f.entry, '$.path'), f.video, f.entry, f.seen_at
    FROM (SELECT CASE WHEN o.type = 'object' THEN o.value END AS entry,
                 json_extract(r.record, '$.video') AS video, r.seen_at, r.created_at, r.id
          FROM (SELECT CASE WHEN json_valid(output_files) THEN output_files END AS record,
                       COALESCE(finished_at, created_at) AS seen_at, created_at, id
                FROM jobs) AS r,
               json_each(r.record, '$.outputs') AS o) AS f
    WHERE typeof(f.video) = 'text'
      AND json_type(f.entry, '$.path') = 'text'
      AND json_type(f.entry, '$.device') = 'integer' AND json_type(f.entry, '$.inode') = 'integer'
    ORDER BY f.created_at DESC, f.id DESC;
)sql";

// The table of what is known of the files, made once, with what the jobs
// recorded until then.
Result<void> ensure_known_files(Connection& connection) {
    auto found = connection.fetch_optional(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'known_files'");
    if (!found) return fail(std::move(found.error()));
    if (*found) return {};
    auto transaction = Transaction::begin_immediate(connection);
    if (!transaction) return fail(std::move(transaction.error()));
    if (auto made = connection.execute_script(kKnownFilesScript); !made) return made;
    return transaction->commit();
}

// The deletions of files still owed for jobs whose rows are gone: a removal
// records them with the rows' deletion, and drops them once its files are
// deleted. A deletion whose folder stopped answering, and the program's quit
// before it answered, leave them for the next start.
const std::string_view kOwedDeletionsScript = R"sql(
CREATE TABLE IF NOT EXISTS owed_deletions (
    job_id        TEXT PRIMARY KEY,
    output_dir    TEXT NOT NULL,
    output_files  TEXT NOT NULL,
    owed_at       INTEGER NOT NULL
);
)sql";

}  // namespace

Result<void> migrate_schema(Connection& connection) {
    if (auto options = ensure_column(connection, "jobs", "options_json", "TEXT NOT NULL DEFAULT '{}'");
        !options)
        return options;
    // Every file a job wrote, as JSON; older rows keep null and their one output_path.
    if (auto files = ensure_column(connection, "jobs", "output_files", "TEXT"); !files) return files;
    // The full listing's own order: the list reads its rows in order instead of sorting them.
    if (auto index = connection.execute_script(
            "CREATE INDEX IF NOT EXISTS idx_jobs_created_id ON jobs(created_at ASC, id ASC)");
        !index)
        return index;
    if (auto known = ensure_known_files(connection); !known) return known;
    // Which streams a known file holds; rows from before keep null, which
    // matches any streams as it did when they were written.
    if (auto streams = ensure_column(connection, "known_files", "streams", "TEXT"); !streams) return streams;
    return connection.execute_script(kOwedDeletionsScript);
}

}  // namespace vexa
