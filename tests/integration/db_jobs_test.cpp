/*
 * Tests how job rows stored in the database turn back into Job records, and how the shared job
 * updates change them. Each test gets a fresh database in its own temporary folder through the
 * JobRowsTest fixture. It inserts rows by raw SQL from RowValues, so a test can store values the
 * program itself would never write. It then reads them back through get_job, list_jobs,
 * list_jobs_json or job_from_row. The tests expect one unreadable row to fail a whole list, while
 * unreadable progress or options fall back to defaults. The update tests compare each row before
 * and after mark_interrupted, mark_cancelled and mark_failed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "infrastructure/db/clock.h"
#include "infrastructure/db/database.h"
#include "infrastructure/db/job_row.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/runtime/runtime.h"
#include "models/json_writer.h"
#include "services/jobs/job_actions.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using test_support::TempDir;

// A complete options object that sets every key, with writeSubs and addMetadata true and subLangs
// "en" as FullRowReadsEveryField checks. An object missing keys reads as defaults (see
// OptionsThatDoNotReadFallBackToDefaults), so a row that should show its options needs all of
// them.
constexpr const char* kFullOptions =
    R"({"writeSubs":true,"writeAutoSubs":false,"subLangs":"en","embedSubs":false,"embedThumbnail":false,)"
    R"("addMetadata":true,"writeInfoJson":false,"embedChapters":false,"sponsorblock":false,)"
    R"("sponsorblockRemove":"","archive":false,"sections":""})";

// Column values of one test row; everything not named is NULL or the
// column's default.
struct RowValues {
    // Tests that insert more than one row give each its own id, since the lookups and updates all
    // go by id.
    std::string id = "job-1";
    // A SqlParam takes text, an integer, a real or a blob, and {} binds NULL. The storage-class
    // test uses this to put text or a blob where the reader wants another class.
    SqlParam status = "queued";
    SqlParam stage = {};
    SqlParam progress_json = "{}";
    SqlParam options_json = "{}";
    SqlParam error_code = {};
    SqlParam error_message = {};
    SqlParam error_detail = {};
    // ListKeepsRowOrder and list_all sort on this and then on id, so rows left at the default 100
    // sort by id.
    SqlParam created_at = 100;
    SqlParam started_at = {};
    SqlParam finished_at = {};
    SqlParam output_path = {};
    SqlParam duration = {};
};

class JobRowsTest : public ::testing::Test {
  protected:
    // Runs before every test, so each test sees only its own rows. A failed open stops the test
    // here, and pool_ stays empty.
    void SetUp() override {
        auto opened = runtime_.block_on(open_database(dir_ / "vexa-gui.db"));
        ASSERT_TRUE(opened) << opened.error().detail.value_or("");
        pool_.emplace(std::move(*opened));
    }

    // The url, preset and output_dir are fixed, and title, uploader and thumbnail are NULL. The
    // thirteen bound values follow the placeholders in column order, so a new column must go into
    // the list, the VALUES clause and the brace list at the same spot.
    void insert(const RowValues& v) {
        auto inserted = runtime_.block_on(pool_->run([&](Connection& c) {
            return c.execute(
                "INSERT INTO jobs (id, url, title, uploader, thumbnail, duration, preset, output_dir, "
                "options_json, status, stage, progress_json, output_path, error_code, error_message, "
                "error_detail, created_at, started_at, finished_at) "
                "VALUES (?, 'https://example.com/v', NULL, NULL, NULL, ?, 'best', '/out', ?, ?, ?, ?, ?, ?, "
                "?, ?, "
                "?, ?, ?)",
                {v.id, v.duration, v.options_json, v.status, v.stage, v.progress_json, v.output_path,
                 v.error_code, v.error_message, v.error_detail, v.created_at, v.started_at, v.finished_at});
        }));
        // An ASSERT inside a helper ends only the helper, so the calling test goes on after a
        // failed insert with the failure recorded.
        ASSERT_TRUE(inserted) << inserted.error().detail.value_or("");
    }

    // An error stands for a row that could not be read, and an empty optional for no row with that
    // id.
    Result<std::optional<Job>> get(const std::string& id) { return runtime_.block_on(get_job(*pool_, id)); }

    // Records a failure when the row is missing or unreadable and returns a default Job. This lets
    // the caller's checks run instead of dereferencing an empty result.
    Job get_existing(const std::string& id) {
        auto job = get(id);
        EXPECT_TRUE(job && *job) << id;
        return job && *job ? **job : Job{};
    }

    // Reads the raw rows itself and converts them with jobs_from_rows, so the conversion is tested
    // apart from list_jobs.
    Result<std::vector<Job>> list_all() {
        auto rows = runtime_.block_on(pool_->run(
            [](Connection& c) { return c.fetch_all("SELECT * FROM jobs ORDER BY created_at, id"); }));
        // A query error is passed on as it is. Only readable rows reach the conversion.
        if (!rows) return fail(rows.error());
        return jobs_from_rows(*rows);
    }

    // Members are destroyed in reverse order, so pool_ goes first, then dir_, then runtime_.
    Runtime runtime_;
    TempDir dir_{"vexa-db-jobs"};
    std::optional<DbPool> pool_;
};

// A missing id is a successful lookup with no job, not an error.
TEST_F(JobRowsTest, MissingIdGivesNothing) {
    auto job = get("no-such-id");
    ASSERT_TRUE(job);
    EXPECT_EQ(*job, std::nullopt);
}

// Every column the insert can set gets a value, so each Job field is checked against its own
// stored value.
TEST_F(JobRowsTest, FullRowReadsEveryField) {
    insert(
        {.id = "full",
         .status = "failed",
         .stage = "失败",
         .progress_json =
             R"( {"percent":12.5,"downloadedBytes":10,"totalBytes":80,"speed":1.5,"eta":3,"filename":"f"} )",
         .options_json = kFullOptions,
         .error_code = "ytdlp_failed",
         .error_message = "下载失败",
         .error_detail = "ERROR: x",
         .created_at = 7,
         .started_at = 8,
         .finished_at = 9,
         .output_path = "/out/f.mp4",
         .duration = 12.0});
    const Job job = get_existing("full");
    EXPECT_EQ(job.status, JobStatus::Failed);
    EXPECT_EQ(job.stage, "失败");
    // The JobProgress fields are percent, downloaded bytes, total bytes, speed, eta and filename,
    // the order of the JSON keys above. The spaces around that JSON still read.
    EXPECT_EQ(job.progress, (JobProgress{12.5, 10, 80, 1.5, 3, "f"}));
    EXPECT_TRUE(job.options.write_subs && job.options.add_metadata);
    EXPECT_EQ(job.options.sub_langs, "en");
    EXPECT_EQ(job.error, (AppError{"ytdlp_failed", "下载失败", "ERROR: x"}));
    EXPECT_EQ(job.duration, 12.0);
    EXPECT_EQ(job.output_path, "/out/f.mp4");
    EXPECT_EQ(job.title, std::nullopt);
    EXPECT_EQ(job.created_at, 7);
    EXPECT_EQ(job.started_at, 8);
    EXPECT_EQ(job.finished_at, 9);
    // The real 12.0 must be written with its fractional part, not as 12.
    EXPECT_EQ(serialize_job(job).find(R"("duration":12.0,)") != std::string::npos, true);
}

// A status outside the known set fails the read, and the message carries the stored text.
TEST_F(JobRowsTest, UnknownStatusFailsWithItsText) {
    insert({.id = "p", .status = "paused"});
    auto job = get("p");
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error(), (AppError{"db_error", "未知任务状态：paused", std::nullopt}));

    // Row "q" (created_at 1) is valid, yet the list still fails because "p" (created_at 100)
    // cannot be read.
    insert({.id = "q", .created_at = 1});
    auto all = list_all();
    ASSERT_FALSE(all) << "one bad row fails the whole list";
    EXPECT_EQ(all.error().message, "未知任务状态：paused");
}

// Each text below reads as an empty JobProgress. A wrong type, trailing text, a repeated key or a
// non-object drops every value, not just the bad one.
TEST_F(JobRowsTest, ProgressThatDoesNotReadFallsBackAsAWhole) {
    const char* texts[] = {
        "{}",
        "garbage",
        R"({"percent":50.0,"eta":"soon"})",  // one bad value spoils the whole field
        R"({"percent":50.0} trailing)",
        R"({"percent":50.0,"percent":60.0})",  // repeated key
        "null",
        "[]",
    };
    int n = 0;
    for (const char* text : texts) {
        const std::string id = "p" + std::to_string(n++);
        insert({.id = id, .progress_json = text});
        EXPECT_EQ(get_existing(id).progress, JobProgress{}) << text;
    }

    // An unknown key is ignored and the integer 50 reads as the real 50.0, so the field as a whole
    // still reads.
    insert({.id = "ok", .progress_json = R"({"percent":50,"unknown":1})"});
    EXPECT_EQ(get_existing("ok").progress.percent, 50.0);
}

// Each stored value here, including a blob, gives the default DownloadOptions rather than an
// error.
TEST_F(JobRowsTest, OptionsThatDoNotReadFallBackToDefaults) {
    const SqlParam values[] = {
        "{}",
        "null",
        R"({"writeSubs":true})",  // the other keys missing
        "not json",
        SqlBlob{{0x7b, 0x7d}},  // not readable as text
    };
    int n = 0;
    for (const SqlParam& value : values) {
        const std::string id = "o" + std::to_string(n++);
        insert({.id = id, .options_json = value});
        EXPECT_EQ(get_existing(id).options, DownloadOptions{}) << id;
    }
}

// An error is read only when both code and message are present. The detail is optional, and a lone
// code or message gives no error at all.
TEST_F(JobRowsTest, ErrorNeedsBothCodeAndMessage) {
    insert({.id = "code-only", .status = "failed", .error_code = "x", .error_detail = "d"});
    insert({.id = "message-only", .status = "failed", .error_message = "m"});
    insert({.id = "no-detail", .status = "failed", .error_code = "x", .error_message = "m"});

    EXPECT_EQ(get_existing("code-only").error, std::nullopt);
    EXPECT_EQ(get_existing("message-only").error, std::nullopt);
    EXPECT_EQ(get_existing("no-detail").error, (AppError{"x", "m", std::nullopt}));
}

// Unlike bad JSON, a value of the wrong storage class fails the read. The detail names the column
// so the faulty field can be found.
TEST_F(JobRowsTest, ValueOfAnotherStorageClassIsADatabaseError) {
    struct Case {
        RowValues row;
        const char* column;
    };
    const Case cases[] = {
        {{.id = "created", .created_at = "yesterday"}, "created_at"},
        {{.id = "duration", .duration = "long"}, "duration"},
        {{.id = "progress", .progress_json = SqlBlob{{1}}}, "progress_json"},
        {{.id = "detail", .error_code = "c", .error_message = "m", .error_detail = SqlBlob{{1}}},
         "error_detail"},
    };
    for (const auto& c : cases) {
        insert(c.row);
        auto job = get(c.row.id);
        ASSERT_FALSE(job) << c.column;
        EXPECT_EQ(job.error().code, "db_error");
        EXPECT_EQ(job.error().message, "本地数据库操作失败");
        ASSERT_TRUE(job.error().detail);
        EXPECT_NE(job.error().detail->find(c.column), std::string::npos) << *job.error().detail;
    }
}

// Rows are inserted out of order, and created_at 1, 2 and 3 give c, b, a.
TEST_F(JobRowsTest, ListKeepsRowOrder) {
    insert({.id = "b", .created_at = 2});
    insert({.id = "a", .created_at = 3});
    insert({.id = "c", .created_at = 1});
    auto all = list_all();
    ASSERT_TRUE(all);
    std::vector<std::string> ids;
    for (const Job& job : *all) ids.push_back(job.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "b", "a"}));
}

// The page's list is written as text while the rows are read; it must be the
// JSON of exactly the jobs that the list of records holds.
TEST_F(JobRowsTest, ListAsJsonTextIsTheJsonOfTheListedJobs) {
    // The rows stress the JSON text with Chinese paths, newlines and quotes in the detail,
    // progress that does not read, and options of the wrong type. The title below adds quotes, a
    // backslash, a control character and an emoji.
    insert({.id = "done",
            .status = "completed",
            .progress_json = R"({"_percent":100,"filename":"a"})",
            .options_json = kFullOptions,
            .created_at = 3,
            .finished_at = 9,
            .output_path = "/out/标题.mp4",
            .duration = 754.5});
    insert({.id = "bad",
            .status = "failed",
            .error_code = "http_404",
            .error_message = "资源不存在",
            .error_detail = "line\n\"two\"",
            .created_at = 2});
    insert({.id = "wait", .progress_json = "not json", .created_at = 2});
    insert({.id = "odd", .status = "cancelled", .options_json = R"({"writeSubs":"yes"})", .created_at = 1});
    ASSERT_TRUE(runtime_.block_on(pool_->run([](Connection& c) {
        return c.execute("UPDATE jobs SET title = ?, uploader = 'u', thumbnail = 't' WHERE id = 'done'",
                         {std::string("测试 \"视频\" \\ \x01 🎬")});
    })));

    // Filters: none, an empty list, a list with a repeat, and a status written with a capital
    // letter. The test only requires both list forms to agree, whatever each filter selects.
    const std::optional<std::vector<std::string>> filters[] = {
        std::nullopt, std::vector<std::string>{}, std::vector<std::string>{"failed", "completed", "failed"},
        std::vector<std::string>{"Completed"}};
    for (const auto& statuses : filters) {
        // 99 marks the absent filter in the trace, since no list here has 99 entries.
        SCOPED_TRACE(statuses ? statuses->size() : 99);
        auto jobs = runtime_.block_on(list_jobs(*pool_, statuses));
        auto text = runtime_.block_on(list_jobs_json(*pool_, statuses));
        ASSERT_TRUE(jobs && text);
        auto expected = nlohmann::ordered_json::array();
        // The expected text is built from the record list through to_json and write_json, so any
        // difference is between the two list paths.
        for (const Job& job : *jobs) expected.push_back(to_json(job));
        EXPECT_EQ(*text, write_json(expected));
    }

    // The paused row is written after the filter checks, so it only makes this last listing fail.
    insert({.id = "p", .status = "paused", .created_at = 5});
    auto failed = runtime_.block_on(list_jobs_json(*pool_, std::nullopt));
    ASSERT_FALSE(failed) << "one bad row fails the whole list";
    EXPECT_EQ(failed.error(), (AppError{"db_error", "未知任务状态：paused", std::nullopt}));
}

// The row lacks options_json. The named fields get values and all others keep a
// default-constructed SqlValue.
TEST(JobRowTest, RowWithoutOptionsColumnReadsDefaultOptions) {
    const std::vector<std::string> names{
        "id",         "url",           "title",        "uploader",   "thumbnail",     "duration",
        "preset",     "output_dir",    "status",       "stage",      "progress_json", "output_path",
        "error_code", "error_message", "error_detail", "created_at", "started_at",    "finished_at"};
    std::vector<SqlValue> values(names.size());
    // Finds the column by name so values line up with names whatever their position.
    const auto set = [&](std::string_view name, SqlValue value) {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) values[i] = std::move(value);
    };
    set("id", std::string("i"));
    set("url", std::string("u"));
    set("preset", std::string("best"));
    set("output_dir", std::string("/d"));
    set("status", std::string("queued"));
    set("progress_json", std::string("{}"));
    set("created_at", std::int64_t{1});

    // Row shares its column names through a shared pointer, so one name list can serve many rows.
    const auto columns = std::make_shared<const std::vector<std::string>>(names);
    auto job = job_from_row(Row(columns, values));
    ASSERT_TRUE(job) << job.error().detail.value_or("");
    EXPECT_EQ(job->options, DownloadOptions{});

    // Any other missing column is not readable.
    std::vector<std::string> without_title = names;
    // Index 2 is "title". Renaming it leaves a required column missing.
    without_title[2] = "renamed";
    auto failed = job_from_row(Row(std::make_shared<const std::vector<std::string>>(without_title), values));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "db_error");

    // A reader finds the columns again for rows with other names.
    JobRowReader reader;
    EXPECT_TRUE(reader.read(Row(columns, values)));
    // The second row has other names, and the reader reports the missing title instead of reusing
    // positions from the first row.
    auto renamed = reader.read(Row(std::make_shared<const std::vector<std::string>>(without_title), values));
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().detail, "no column found for name: title");
}

// --- the shared job updates, as before -> after -------------------------------

class JobUpdatesTest : public JobRowsTest {};

// On an empty table the update changes no rows and reports 0.
TEST_F(JobUpdatesTest, MarkInterruptedChangesOnlyActiveJobs) {
    auto none = runtime_.block_on(mark_interrupted(*pool_));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);

    insert({.id = "d1",
            .status = "downloading",
            .stage = "下载中",
            .progress_json = R"({"percent":40})",
            .started_at = 50,
            .output_path = "/o/part"});
    insert({.id = "d2", .status = "downloading", .stage = "下载中"});
    insert({.id = "q", .status = "queued", .stage = "排队中"});
    insert({.id = "c", .status = "completed", .stage = "完成", .finished_at = 60});

    // finished_at is stamped during the update, so it must be at least this millisecond reading.
    const std::int64_t before = now_millis();
    auto changed = runtime_.block_on(mark_interrupted(*pool_));
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 2u);

    for (const char* id : {"d1", "d2"}) {
        const Job job = get_existing(id);
        EXPECT_EQ(job.status, JobStatus::Interrupted);
        EXPECT_EQ(job.stage, std::nullopt);
        ASSERT_TRUE(job.finished_at);
        EXPECT_GE(*job.finished_at, before);
    }
    const Job d1 = get_existing("d1");
    // Progress, started_at and output_path of an interrupted job stay as they were.
    EXPECT_EQ(d1.progress.percent, 40.0);
    EXPECT_EQ(d1.started_at, 50);
    EXPECT_EQ(d1.output_path, "/o/part");

    const Job queued = get_existing("q");
    EXPECT_EQ(queued.status, JobStatus::Queued);
    EXPECT_EQ(queued.stage, "排队中");
    EXPECT_EQ(queued.finished_at, std::nullopt);
    EXPECT_EQ(get_existing("c").finished_at, 60);
}

// Cancel changes only queued, starting, downloading and postprocessing jobs and leaves finished
// ones alone. Fail changes a job in any of the statuses listed here, even completed or cancelled.
TEST_F(JobUpdatesTest, MarkCancelledAndMarkFailedBeforeAfter) {
    enum class Operation { Cancel, Fail };
    struct Case {
        const char* status;
        Operation operation;
        JobStatus expected;
        bool finished_now;
    };
    const Case cases[] = {
        {"queued", Operation::Cancel, JobStatus::Cancelled, true},
        {"starting", Operation::Cancel, JobStatus::Cancelled, true},
        {"downloading", Operation::Cancel, JobStatus::Cancelled, true},
        {"postprocessing", Operation::Cancel, JobStatus::Cancelled, true},
        {"completed", Operation::Cancel, JobStatus::Completed, false},
        {"failed", Operation::Cancel, JobStatus::Failed, false},
        {"cancelled", Operation::Cancel, JobStatus::Cancelled, false},
        {"interrupted", Operation::Cancel, JobStatus::Interrupted, false},
        {"cancelled", Operation::Fail, JobStatus::Failed, true},
        {"completed", Operation::Fail, JobStatus::Failed, true},
        {"downloading", Operation::Fail, JobStatus::Failed, true},
    };
    // The failure carries a detail, so the stored detail column is checked too.
    const AppError failure = with_detail(new_app_error("ytdlp_failed", "下载失败"), "ERROR: 403");

    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "job" + std::to_string(n++);
        insert({.id = id,
                .status = c.status,
                .stage = "旧阶段",
                .progress_json = R"({"percent":70})",
                .error_code = "old_code",
                .error_message = "旧错误",
                .created_at = 5,
                .started_at = 6,
                .finished_at = 7,
                .output_path = "/o/file"});

        const std::int64_t before = now_millis();
        const Result<void> done = c.operation == Operation::Cancel
                                      ? runtime_.block_on(mark_cancelled(*pool_, id))
                                      : runtime_.block_on(mark_failed(*pool_, id, failure));
        ASSERT_TRUE(done) << c.status;

        const Job job = get_existing(id);
        SCOPED_TRACE(std::string(c.status) + (c.operation == Operation::Cancel ? " cancel" : " fail"));
        EXPECT_EQ(job.status, c.expected);
        // An unchanged job keeps its old stage and its finished_at of 7. A changed one gets a
        // fresh finished_at, with the stage cleared by cancel or set to "失败" by fail.
        if (!c.finished_now) {
            EXPECT_EQ(job.stage, "旧阶段");
            EXPECT_EQ(job.finished_at, 7);
        } else {
            EXPECT_GE(job.finished_at.value_or(0), before);
            EXPECT_EQ(job.stage,
                      c.operation == Operation::Fail ? std::optional<std::string>("失败") : std::nullopt);
        }
        const AppError old_error{"old_code", "旧错误", std::nullopt};
        // Cancel leaves the old error in place, while fail replaces it with the new one.
        EXPECT_EQ(job.error, c.operation == Operation::Fail ? failure : old_error);
        // Never touched by either update.
        EXPECT_EQ(job.progress.percent, 70.0);
        EXPECT_EQ(job.output_path, "/o/file");
        EXPECT_EQ(job.started_at, 6);
        EXPECT_EQ(job.created_at, 5);
    }
}

// A failure without detail must clear a stale detail to NULL rather than keep it.
TEST_F(JobUpdatesTest, MarkFailedWithoutDetailStoresNull) {
    insert({.id = "f", .status = "downloading", .error_detail = "stale"});
    ASSERT_TRUE(
        runtime_.block_on(mark_failed(*pool_, "f", new_app_error("engine_missing", "找不到 yt-dlp"))));
    // Reads the column directly, since a Job alone would not show a leftover detail.
    auto detail = runtime_.block_on(pool_->run([](Connection& c) -> Result<std::optional<std::string>> {
        auto row = c.fetch_optional("SELECT error_detail FROM jobs WHERE id = 'f'");
        if (!row) return fail(row.error());
        return (*row)->optional_text("error_detail");
    }));
    ASSERT_TRUE(detail);
    EXPECT_EQ(*detail, std::nullopt);
    EXPECT_EQ(get_existing("f").error, (AppError{"engine_missing", "找不到 yt-dlp", std::nullopt}));
}

// Updating an id that does not exist succeeds and does not create the row.
TEST_F(JobUpdatesTest, UpdatesOfAMissingIdSucceed) {
    EXPECT_TRUE(runtime_.block_on(mark_cancelled(*pool_, "nobody")));
    EXPECT_TRUE(runtime_.block_on(mark_failed(*pool_, "nobody", new_app_error("x", "y"))));
    auto job = get("nobody");
    ASSERT_TRUE(job);
    EXPECT_EQ(*job, std::nullopt);
}

// A quote in the id must be bound as data. Spliced into the SQL, it would match every row and
// cancel "a".
TEST_F(JobUpdatesTest, IdIsBoundNotSpliced) {
    insert({.id = "a", .status = "queued"});
    ASSERT_TRUE(runtime_.block_on(mark_cancelled(*pool_, "x' OR '1'='1")));
    EXPECT_EQ(get_existing("a").status, JobStatus::Queued);
}

}  // namespace
}  // namespace vexa
