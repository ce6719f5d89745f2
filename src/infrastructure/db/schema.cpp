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

Result<void> migrate_schema(Connection& connection) {
    if (auto options = ensure_column(connection, "jobs", "options_json", "TEXT NOT NULL DEFAULT '{}'");
        !options)
        return options;
    // Every file a job wrote, as JSON; older rows keep null and their one output_path.
    if (auto files = ensure_column(connection, "jobs", "output_files", "TEXT"); !files) return files;
    // The full listing's own order: the list reads its rows in order instead of sorting them.
    return connection.execute_script(
        "CREATE INDEX IF NOT EXISTS idx_jobs_created_id ON jobs(created_at ASC, id ASC)");
}

}  // namespace vexa
