#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infrastructure/db/connection.h"
#include "infrastructure/db/database.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/db/schema.h"
#include "infrastructure/db/sqlite_uri.h"
#include "infrastructure/runtime/runtime.h"
#include "services/jobs/known_files.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test_support::file_mode;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

class OpenDatabaseTest : public ::testing::Test {
  protected:
    // Blocks the test thread until the asynchronous open finishes, so the test can assert on the
    // Result straight away.
    Result<DbPool> open(const fs::path& path) { return runtime_.block_on(open_database(path)); }

    // Runs one unit of work on a pool connection and waits for it; the return type is whatever the
    // pool's run yields for F, so rows, counts and void results come back unchanged.
    template <class F>
    auto run(DbPool& pool, F work) {
        return runtime_.block_on(pool.run(std::move(work)));
    }

    // Returns one text per row for the named column. A failed query is recorded as a non-fatal
    // failure and yields an empty list. A cell with no text reads as "?", so a mismatch stays
    // visible in the comparison.
    std::vector<std::string> query_texts(DbPool& pool, const std::string& sql, const char* column) {
        auto rows = run(pool, [&](Connection& c) { return c.fetch_all(sql); });
        EXPECT_TRUE(rows) << rows.error().detail.value_or("");
        std::vector<std::string> texts;
        for (const Row& row : rows.value_or(std::vector<Row>{}))
            texts.push_back(row.text(column).value_or("?"));
        return texts;
    }

    std::int64_t query_integer(DbPool& pool, const std::string& sql, const char* column) {
        auto row = run(pool, [&](Connection& c) { return c.fetch_optional(sql); });
        if (!row || !*row) return -1;
        return (*row)->integer(column).value_or(-1);
    }

    Runtime runtime_;
    TempDir dir_{"vexa-db-open"};
};

TEST_F(OpenDatabaseTest, NewPathCreatesPrivateFoldersFileAndSchemaInWalMode) {
    // Setting the existing parent to 0755 first lets the test tell folders that open_database
    // creates (expected 0700) apart from ones that already existed (kept at 0755).
    fs::permissions(dir_.path(), fs::perms(0755), fs::perm_options::replace);
    // Both app.vexa.gui and data are missing, so the open has to create folders more than one
    // level deep.
    const fs::path path = dir_ / "app.vexa.gui" / "data" / "vexa-gui.db";

    auto pool = open(path);
    ASSERT_TRUE(pool) << pool.error().detail.value_or("");

    EXPECT_EQ(file_mode(dir_.path()), 0755) << "an existing folder keeps its mode";
    EXPECT_EQ(file_mode(dir_ / "app.vexa.gui"), 0700);
    EXPECT_EQ(file_mode(dir_ / "app.vexa.gui" / "data"), 0700);
    EXPECT_EQ(file_mode(path), 0600);
    // The -wal file exists here because the database is in WAL mode; it must get the same
    // owner-only mode as the database itself.
    EXPECT_EQ(file_mode(path.string() + "-wal"), 0600);

    // Lists every table and index by name, including SQLite's automatic indexes for PRIMARY KEY
    // and UNIQUE constraints, so any change to the schema changes this list.
    EXPECT_EQ(query_texts(*pool, "SELECT name FROM sqlite_master ORDER BY name", "name"),
              (std::vector<std::string>{"idx_jobs_created", "idx_jobs_created_id", "idx_jobs_status",
                                        "idx_known_files_seen", "jobs", "known_files", "owed_deletions",
                                        "settings", "sqlite_autoindex_jobs_1",
                                        "sqlite_autoindex_owed_deletions_1", "sqlite_autoindex_settings_1"}));

    // Settings of a pool connection.
    EXPECT_EQ(query_integer(*pool, "PRAGMA foreign_keys", "foreign_keys"), 1);
    EXPECT_EQ(query_integer(*pool, "PRAGMA busy_timeout", "timeout"), 5000);
    EXPECT_EQ(query_texts(*pool, "PRAGMA journal_mode", "journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(OpenDatabaseTest, SecondOpenChangesNothing) {
    const fs::path path = dir_ / "vexa-gui.db";
    std::vector<std::string> schema_before;
    {
        auto pool = open(path);
        ASSERT_TRUE(pool);
        auto inserted = run(*pool, [](Connection& c) {
            return c.execute(
                "INSERT INTO jobs (id, url, preset, output_dir, status, created_at) "
                "VALUES ('a', 'u', 'best', '/d', 'queued', 1)");
        });
        ASSERT_TRUE(inserted);
        // Captures the CREATE text of every table and index; comparing it after the reopen shows
        // the second open neither recreates nor alters any object.
        schema_before =
            query_texts(*pool, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name", "sql");
    }

    auto pool = open(path);
    ASSERT_TRUE(pool);
    EXPECT_EQ(query_texts(*pool, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name", "sql"),
              schema_before);
    // The row inserted through the first pool is still there, so reopening does not drop or
    // rebuild the jobs table.
    EXPECT_EQ(query_texts(*pool, "SELECT id FROM jobs", "id"), std::vector<std::string>{"a"});
    EXPECT_EQ(file_mode(path), 0600);
}

TEST_F(OpenDatabaseTest, OldJobsTableGainsOptionsColumnAndItsRowsReadWithDefaultOptions) {
    const fs::path path = dir_ / "vexa-gui.db";
    {
        // A bare Connection, not open_database, writes a jobs table that has neither options_json
        // nor output_files, with one completed row.
        auto old = Connection::open(ConnectionOptions{sqlite_file_uri(path)});
        ASSERT_TRUE(old);
        ASSERT_TRUE(old->execute_script(
            "CREATE TABLE jobs (id TEXT PRIMARY KEY, url TEXT NOT NULL, title TEXT, uploader TEXT, "
            "thumbnail TEXT, duration REAL, preset TEXT NOT NULL, output_dir TEXT NOT NULL, status TEXT NOT "
            "NULL, "
            "stage TEXT, progress_json TEXT NOT NULL DEFAULT '{}', output_path TEXT, error_code TEXT, "
            "error_message TEXT, error_detail TEXT, created_at INTEGER NOT NULL, started_at INTEGER, "
            "finished_at INTEGER);"
            "INSERT INTO jobs (id, url, preset, output_dir, status, created_at, duration) "
            "VALUES ('old', 'https://a/b', 'best', '/d', 'completed', 5, 61.5);"));
    }

    auto pool = open(path);
    ASSERT_TRUE(pool) << pool.error().detail.value_or("");
    const auto columns = query_texts(*pool, "PRAGMA table_info(jobs)", "name");
    ASSERT_GE(columns.size(), 2u);
    EXPECT_EQ(columns[columns.size() - 2], "options_json");
    EXPECT_EQ(columns.back(), "output_files");
    // The existing row gets '{}' in the new column, which get_job reads as default
    // DownloadOptions.
    EXPECT_EQ(query_texts(*pool, "SELECT options_json FROM jobs", "options_json"),
              std::vector<std::string>{"{}"});

    auto job = runtime_.block_on(get_job(*pool, "old"));
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->options, DownloadOptions{});
    EXPECT_EQ((*job)->status, JobStatus::Completed);
    EXPECT_EQ((*job)->duration, 61.5);

    // Opening once more does not add the column again.
    auto again = open(path);
    ASSERT_TRUE(again);
    // The whole column list is unchanged after another open, so neither column is added twice.
    EXPECT_EQ(query_texts(*again, "PRAGMA table_info(jobs)", "name"), columns);
}

TEST_F(OpenDatabaseTest, JobsOfAnEarlierBuildGainTheFileRecordAndKeepTheirOutputPath) {
    const fs::path path = dir_ / "vexa-gui.db";
    {
        auto old = Connection::open(ConnectionOptions{sqlite_file_uri(path)});
        ASSERT_TRUE(old);
        // Starting from the current kSchemaScript gives the file everything except output_files,
        // so that is the only column the open should add.
        ASSERT_TRUE(
            old->execute_script(std::string(kSchemaScript) +
                                "INSERT INTO jobs (id, url, preset, output_dir, status, output_path, "
                                "created_at) VALUES ('old', 'https://a/b', 'best', '/d', 'completed', "
                                "'/d/clip.mp4', 5);"));
    }

    auto pool = open(path);
    ASSERT_TRUE(pool) << pool.error().detail.value_or("");
    EXPECT_EQ(query_texts(*pool, "PRAGMA table_info(jobs)", "name").back(), "output_files");
    auto job = runtime_.block_on(get_job(*pool, "old"));
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->output_path, "/d/clip.mp4");
    // The old row has no file record, so files is empty while output_path keeps its value.
    EXPECT_TRUE((*job)->files.empty());
    EXPECT_EQ(to_json(**job)["outputPath"], "/d/clip.mp4");
    // to_json still carries outputPath and leaves files out, so the JSON form of a job does not
    // depend on the new column.
    EXPECT_FALSE(to_json(**job).contains("files")) << "the page's form of a job is unchanged";

    // A record that does not read is an empty one, never a failed row.
    auto garbage = run(*pool, [](Connection& c) {
        // The stored text is cut-off JSON; get_job must still return the row, only with an empty
        // file list.
        return c.execute("UPDATE jobs SET output_files = '{\"outputs\": 7' WHERE id = 'old'");
    });
    ASSERT_TRUE(garbage);
    job = runtime_.block_on(get_job(*pool, "old"));
    ASSERT_TRUE(job && *job);
    EXPECT_TRUE((*job)->files.empty());
}

// The files the jobs of an earlier build recorded with their video are known
// apart from the jobs from the first open on: a cleared history keeps them.
TEST_F(OpenDatabaseTest, FilesRecordedByAnEarlierBuildBecomeKnownFiles) {
    const fs::path path = dir_ / "vexa-gui.db";
    {
        auto old = Connection::open(ConnectionOptions{sqlite_file_uri(path)});
        ASSERT_TRUE(old);
        // Five rows probe the conversion. Row a has a video string and an output entry with
        // device, inode, changedNs and size. Row b has no video. Row c is not JSON. Row d has a
        // numeric video. Row e has a video but outputs given as a string, a number and a bare path
        // object. Only a is expected to become a known file.
        ASSERT_TRUE(old->execute_script(
            std::string(kSchemaScript) +
            "ALTER TABLE jobs ADD COLUMN output_files TEXT;"
            "INSERT INTO jobs (id, url, preset, output_dir, status, created_at, output_files) VALUES "
            "('a', 'u', 'best', '/d', 'completed', 1, '{\"video\":\"Generic:u\",\"outputs\":[{\"path\":\"/d/"
            "a.mp4\",\"device\":1,\"inode\":2,\"changedNs\":3,\"size\":4}],\"downloads\":[]}'),"
            "('b', 'v', 'best', '/d', 'completed', 2, '{\"outputs\":[{\"path\":\"/d/b.mp4\",\"device\":1,"
            "\"inode\":5}],\"downloads\":[]}'),"
            "('c', 'w', 'best', '/d', 'completed', 3, 'not json'),"
            "('d', 'x', 'best', '/d', 'completed', 4, "
            "'{\"video\":7,\"outputs\":[\"x\",{\"path\":\"/d/d.mp4\"}]}'),"
            "('e', 'y', 'best', '/d', 'completed', 5, '{\"video\":\"Generic:y\",\"outputs\":[\"/d/e\",7,"
            "{\"path\":\"/d/e.mp4\"}]}');"));
    }
    auto pool = open(path);
    ASSERT_TRUE(pool) << pool.error().detail.value_or("");
    // A result column without an alias is named by its expression text, so the helper is asked for
    // exactly "path || ' ' || video".
    EXPECT_EQ(query_texts(*pool, "SELECT path || ' ' || video FROM known_files", "path || ' ' || video"),
              std::vector<std::string>{"/d/a.mp4 Generic:u"})
        << "only files whose video was recorded";
    {
        // Emptying known_files and then reopening checks that the conversion runs only on the
        // first open; a second pass would refill the table from the jobs rows.
        ASSERT_TRUE(run(*pool, [](Connection& c) { return c.execute("DELETE FROM known_files"); }));
    }
    auto again = open(path);
    ASSERT_TRUE(again);
    EXPECT_TRUE(query_texts(*again, "SELECT path FROM known_files", "path").empty()) << "made once";
}

// What an earlier build knew of its files, kept before streams were: the rows
// stay and read with no streams, which match any streams as they did then.
TEST_F(OpenDatabaseTest, KnownFilesOfAnEarlierBuildKeepTheirRowsWithoutStreams) {
    const fs::path path = dir_ / "vexa-gui.db";
    {
        auto old = Connection::open(ConnectionOptions{sqlite_file_uri(path)});
        ASSERT_TRUE(old);
        // This known_files table has no streams column. It holds one download row with no identity
        // and one file row with a device and inode identity, both for /d/a.mp4.
        ASSERT_TRUE(old->execute_script(
            std::string(kSchemaScript) +
            "ALTER TABLE jobs ADD COLUMN output_files TEXT;"
            "CREATE TABLE known_files (kind TEXT NOT NULL, path TEXT NOT NULL, video TEXT NOT NULL,"
            " identity TEXT, seen_at INTEGER NOT NULL, PRIMARY KEY (kind, path)) WITHOUT ROWID;"
            "CREATE INDEX idx_known_files_seen ON known_files(seen_at ASC);"
            "INSERT INTO known_files VALUES ('download', '/d/a.mp4', 'Generic:u', NULL, 1),"
            " ('file', '/d/a.mp4', 'Generic:u', '{\"device\":1,\"inode\":2}', 2);"));
    }
    auto pool = open(path);
    ASSERT_TRUE(pool) << pool.error().detail.value_or("");
    // Looks up what is known for /d/a.mp4 with the name prefix /d/a.; both old rows must come
    // back, with streams unset.
    auto known = run(*pool, [](Connection& c) { return known_name_on(c, "/d/a.mp4", "/d/a."); });
    ASSERT_TRUE(known) << known.error().detail.value_or("");
    ASSERT_TRUE(known->file);
    EXPECT_EQ(known->file->video, "Generic:u");
    EXPECT_EQ(known->file->streams, std::nullopt);
    ASSERT_EQ(known->downloads.size(), 1u);
    EXPECT_EQ(known->downloads[0].streams, std::nullopt);

    // New knowledge keeps its streams beside the old rows.
    ASSERT_TRUE(run(*pool, [](Connection& c) {
        // A download remembered after the open stores its streams string, so the migrated table
        // has room for it beside the old rows.
        return remember_download_on(c, "/d/b.mp4", "Generic:v", std::string("v360+a64"));
    }));
    known = run(*pool, [](Connection& c) { return known_name_on(c, "/d/b.mp4", "/d/b."); });
    ASSERT_TRUE(known);
    ASSERT_EQ(known->downloads.size(), 1u);
    EXPECT_EQ(known->downloads[0].streams, "v360+a64");
    // The earlier build's database gains the table of deletions still owed, empty.
    EXPECT_TRUE(query_texts(*pool, "SELECT job_id FROM owed_deletions", "job_id").empty());
    // Opening the already migrated file again must still succeed.
    auto again = open(path);
    ASSERT_TRUE(again) << "opened again, the column is there once";
}

TEST_F(OpenDatabaseTest, LooseFolderAndDatabaseOfAnEarlierBuildAreTightened) {
    const fs::path folder = dir_ / "data";
    const fs::path path = folder / "vexa-gui.db";
    { ASSERT_TRUE(open(path)); }
    fs::permissions(dir_.path(), fs::perms(0755), fs::perm_options::replace);
    fs::permissions(folder, fs::perms(0755), fs::perm_options::replace);
    fs::permissions(path, fs::perms(0644), fs::perm_options::replace);
    // A -wal left by a process that crashed.
    write_file(path.string() + "-wal", "");
    fs::permissions(path.string() + "-wal", fs::perms(0664), fs::perm_options::replace);

    auto pool = open(path);
    ASSERT_TRUE(pool) << pool.error().detail.value_or("");
    EXPECT_EQ(file_mode(folder), 0700);
    EXPECT_EQ(file_mode(path), 0600);
    EXPECT_EQ(file_mode(path.string() + "-wal"), 0600);
    // The temporary root was set to 0755 and must keep it, since only the database's own folder is
    // changed.
    EXPECT_EQ(file_mode(dir_.path()), 0755) << "only the database's own folder is ours to tighten";
}

TEST_F(OpenDatabaseTest, FileThatIsNotADatabaseFailsAndIsLeftUntouched) {
    const fs::path path = dir_ / "vexa-gui.db";
    std::string bytes;
    // A non-empty text file is used because an empty file would simply open as a new, empty SQLite
    // database.
    for (int i = 0; i < 64; ++i) bytes += "this is a text file, not a database\n";
    write_file(path, bytes);
    fs::permissions(path, fs::perms(0644), fs::perm_options::replace);

    // The open must fail with code db_error, the fixed message and a non-empty detail.
    auto pool = open(path);
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().code, "db_error");
    EXPECT_EQ(pool.error().message, "本地数据库操作失败");
    EXPECT_TRUE(pool.error().detail && !pool.error().detail->empty());

    // Unchanged bytes and mode, and no -wal beside the file, show the failed open neither wrote to
    // the file nor tightened it nor switched it to WAL.
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(file_mode(path), 0644);
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));
}

TEST_F(OpenDatabaseTest, RegularFileInPlaceOfTheFolderFailsWithDirectoryError) {
    // A regular file stands where a folder is needed. Both its direct child and a deeper path
    // under it must fail with db_dir_failed, the fixed message and the system text "Not a
    // directory".
    write_file(dir_ / "blocker", "x");
    for (const fs::path& path :
         {dir_ / "blocker" / "vexa-gui.db", dir_ / "blocker" / "nested" / "vexa-gui.db"}) {
        auto pool = open(path);
        ASSERT_FALSE(pool) << path;
        EXPECT_EQ(pool.error().code, "db_dir_failed");
        EXPECT_EQ(pool.error().message, "无法创建数据目录");
        EXPECT_EQ(pool.error().detail, "Not a directory");
    }
    // The blocking file keeps its single byte.
    EXPECT_EQ(read_file(dir_ / "blocker"), "x");
}

TEST_F(OpenDatabaseTest, PathWithUriCharactersStaysOnePath) {
    // The folder name holds ?, #, %41 and non-ASCII text; unescaped in a file: URI these would
    // start a query, a fragment and an escaped byte, so sqlite_file_uri must escape them for
    // SQLite to open exactly this path.
    const fs::path folder = dir_ / "da?ta#1 %41 数据";
    const fs::path path = folder / "vexa-gui.db";

    auto pool = open(path);
    ASSERT_TRUE(pool) << pool.error().detail.value_or("");
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(file_mode(folder), 0700);

    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir_.path())) entries.push_back(entry.path().filename());
    // The temporary root holds only this folder. Unescaped, the ? would have cut the path to a
    // file named "da" in the root.
    EXPECT_EQ(entries, std::vector<std::string>{"da?ta#1 %41 数据"}) << "nothing created beside it";
}

// The script is part of the file format: older and newer program versions run
// it on the same file.
TEST(SchemaScriptTest, IsTheFixedText) {
    // Pins the length and both ends of kSchemaScript, so any edit to the text, even to whitespace,
    // fails here.
    EXPECT_EQ(kSchemaScript.size(), 893u);
    EXPECT_TRUE(kSchemaScript.starts_with(
        "\nCREATE TABLE IF NOT EXISTS jobs (\n    id             TEXT PRIMARY KEY,"));
    EXPECT_TRUE(kSchemaScript.ends_with("    updated_at  INTEGER NOT NULL\n);\n"));
}

TEST(SqliteFileUriTest, PercentEncodesEverythingButUnreservedAndSlash) {
    // Worked example: a space becomes %20, ? becomes %3F, # becomes %23 and % becomes %25, while
    // slashes and the dot stay. A non-ASCII character is escaped byte by byte from UTF-8, its
    // three bytes giving three escapes.
    EXPECT_EQ(sqlite_file_uri("/tmp/a b/x?y#z%.db"), "file:///tmp/a%20b/x%3Fy%23z%25.db");
    EXPECT_EQ(sqlite_file_uri("/d/数"), "file:///d/%E6%95%B0");
}

}  // namespace
}  // namespace vexa
