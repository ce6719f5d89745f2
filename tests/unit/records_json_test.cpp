/*
 * Checks the JSON layer for job records: status texts, job and progress serialization, error
 * objects, download options and new-job requests. Writers are compared as exact strings, so key
 * order and the writing of absent values are pinned down. Readers are fed parsed objects, and
 * their error texts are compared word for word. The two shared constants serve both as expected
 * writer output and as the starting input for reader cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "models/app_error_json.h"
#include "models/job.h"
#include "models/json_reader.h"
#include "models/json_writer.h"
#include "models/new_job_request.h"

namespace vexa {
namespace {

using Json = nlohmann::ordered_json;

// Expected output for a default-constructed DownloadOptions: every flag false and every text
// empty, in the writer's key order. The reader tests also start from it and then remove or alter
// one key.
constexpr const char* kDefaultOptionsJson =
    R"({"writeSubs":false,"writeAutoSubs":false,"subLangs":"","embedSubs":false,"embedThumbnail":false,)"
    R"("addMetadata":false,"writeInfoJson":false,"embedChapters":false,"sponsorblock":false,)"
    R"("sponsorblockRemove":"","archive":false,"sections":""})";

// All six progress keys written as null, which is the form a JobProgress with nothing known takes.
constexpr const char* kEmptyProgressJson =
    R"({"percent":null,"downloadedBytes":null,"totalBytes":null,"speed":null,"eta":null,"filename":null})";

// When the text does not parse, this records a non-fatal failure with the parser's message and
// returns a null Json. The calling test keeps running, and its own assertions then fail on the
// null.
Json parse(const std::string& text) {
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed.value_or(Json());
}

TEST(JobStatusTest, TextsRoundTripAndClassify) {
    struct Case {
        JobStatus status;
        const char* text;
        bool active;
        bool finished;
    };
    // Only starting, downloading and postprocessing are active, the four end states are finished,
    // and queued is neither.
    const Case cases[] = {
        {JobStatus::Queued, "queued", false, false},
        {JobStatus::Starting, "starting", true, false},
        {JobStatus::Downloading, "downloading", true, false},
        {JobStatus::Postprocessing, "postprocessing", true, false},
        {JobStatus::Completed, "completed", false, true},
        {JobStatus::Failed, "failed", false, true},
        {JobStatus::Cancelled, "cancelled", false, true},
        {JobStatus::Interrupted, "interrupted", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(job_status_text(c.status), c.text);
        EXPECT_EQ(job_status_from_text(c.text), c.status);
        EXPECT_EQ(is_active(c.status), c.active) << c.text;
        EXPECT_EQ(is_finished(c.status), c.finished) << c.text;
    }
    // Reading is case-sensitive and closed: a capitalized name or an unknown status gives no
    // value.
    EXPECT_EQ(job_status_from_text("Queued"), std::nullopt);
    EXPECT_EQ(job_status_from_text("paused"), std::nullopt);
}

TEST(JobJsonTest, JobWithNothingOptionalKeepsEveryKeyInOrder) {
    Job job;
    job.id = "0b6f2c1e-8f43-4d7a-9c1e-2f5a4b3c2d1e";
    job.url = "https://example.com/watch?v=1";
    job.preset = "best";
    job.output_dir = "/home/u/视频";
    job.status = JobStatus::Queued;
    job.created_at = 1700000000123;

    // Every optional field is written as null rather than dropped, in a fixed order, and the
    // non-ASCII directory is written as raw UTF-8, not escaped.
    EXPECT_EQ(
        serialize_job(job),
        std::string(R"({"id":"0b6f2c1e-8f43-4d7a-9c1e-2f5a4b3c2d1e","url":"https://example.com/watch?v=1",)"
                    R"("title":null,"uploader":null,"thumbnail":null,"duration":null,"preset":"best",)"
                    R"("outputDir":"/home/u/视频","options":)") +
            kDefaultOptionsJson + R"(,"status":"queued","stage":null,"progress":)" + kEmptyProgressJson +
            R"(,"outputPath":null,"error":null,"createdAt":1700000000123,"startedAt":null,"finishedAt":null})");
}

TEST(JobJsonTest, JobWithEverythingNestsObjects) {
    Job job;
    job.id = "id";
    job.url = "u";
    job.title = "标题 \"quoted\"";
    job.uploader = "";
    job.thumbnail = "t";
    job.duration = 12.0;
    job.preset = "audio";
    job.output_dir = "d";
    job.options.write_subs = true;
    job.options.sub_langs = "zh-CN,en";
    job.status = JobStatus::Failed;
    job.stage = "失败";
    job.progress.percent = 42.5;
    job.progress.downloaded_bytes = 1024;
    job.progress.eta = 0;
    job.output_path = "/o/f.mp4";
    job.error = AppError{"ytdlp_failed", "下载失败", std::nullopt};
    job.created_at = 1;
    job.started_at = -2;
    job.finished_at = 3;

    // The output is parsed back so each nested object can be checked on its own. An empty uploader
    // stays an empty string rather than becoming null, and a negative startedAt is written as is.
    const Json written = parse(serialize_job(job));
    // Only the first 40 characters are compared: enough to see writeSubs set to true while
    // writeAutoSubs keeps its default.
    EXPECT_EQ(write_json(written["options"]).substr(0, 40), R"({"writeSubs":true,"writeAutoSubs":false,)");
    EXPECT_EQ(
        write_json(written["progress"]),
        R"({"percent":42.5,"downloadedBytes":1024,"totalBytes":null,"speed":null,"eta":0,"filename":null})");
    EXPECT_EQ(write_json(written["error"]), R"({"code":"ytdlp_failed","message":"下载失败","detail":null})");
    // A whole-number duration keeps its fraction and is written as 12.0, not 12.
    EXPECT_EQ(write_json(written["duration"]), "12.0");
    EXPECT_EQ(written["uploader"], "");
    EXPECT_EQ(written["startedAt"], -2);
}

TEST(JobJsonTest, ProgressWithNothingKnownWritesSixNullsAndReadsBackFromEmptyObject) {
    EXPECT_EQ(serialize_job_progress(JobProgress{}), kEmptyProgressJson);
    // An empty object reads back as the all-absent progress, so every progress key is optional to
    // the reader.
    auto read = deserialize_job_progress(parse("{}"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, JobProgress{});
}

TEST(JobJsonTest, ProgressReaderAcceptsNullsAndRefusesWrongTypes) {
    // An explicit null reads as absent and an unknown key such as extra is ignored; the integer 5
    // is accepted as the double 5.0.
    auto read = deserialize_job_progress(parse(R"({"percent":5,"eta":null,"filename":"a.mp4","extra":[1]})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->percent, 5.0);
    EXPECT_EQ(read->filename, "a.mp4");
    EXPECT_EQ(read->eta, std::nullopt);

    // A quoted number is refused for percent.
    EXPECT_FALSE(deserialize_job_progress(parse(R"({"percent":"5"})")));
    // eta refuses a negative value, while 0 was accepted above.
    EXPECT_FALSE(deserialize_job_progress(parse(R"({"eta":-1})")));
    // A non-object is refused with a message naming the expected struct.
    EXPECT_EQ(deserialize_job_progress(parse("[]")).error(),
              "invalid type: sequence, expected struct JobProgress");
}

TEST(AppErrorJsonTest, RejectionListsKeysInNameOrder) {
    // An error converted on its own lists its keys as code, detail, message, unlike the job
    // writer's order. map_db_error keeps the database text as the detail and supplies a fixed code
    // and message.
    EXPECT_EQ(write_json(app_error_to_json(new_app_error("job_not_found", "任务不存在"))),
              R"({"code":"job_not_found","detail":null,"message":"任务不存在"})");
    EXPECT_EQ(write_json(app_error_to_json(map_db_error("disk I/O error"))),
              R"({"code":"db_error","detail":"disk I/O error","message":"本地数据库操作失败"})");
}

TEST(AppErrorJsonTest, FormatLeavesOutTheDetail) {
    const AppError error = with_detail(new_app_error("path_missing", "文件或目录不存在"), "ENOENT");
    // The one-line form is code, a colon, then the message; the detail added by with_detail is
    // left out.
    EXPECT_EQ(format_app_error(error), "path_missing: 文件或目录不存在");
}

TEST(DownloadOptionsJsonTest, RoundTripsEveryField) {
    // Every flag is true and every text non-empty, so a field dropped or swapped on either side
    // fails the comparison.
    DownloadOptions options{true, true, "zh-CN,en",      true, true,        true, true,
                            true, true, "sponsor,intro", true, "*0:10-0:20"};
    auto read = deserialize_download_options(parse(serialize_download_options(options)));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, options);
    EXPECT_EQ(serialize_download_options(DownloadOptions{}), kDefaultOptionsJson);
}

TEST(DownloadOptionsJsonTest, ReaderErrors) {
    Json without_sections = parse(kDefaultOptionsJson);
    without_sections.erase("sections");
    // Unlike progress, every options key is required, and the error names the missing key in
    // backticks.
    EXPECT_EQ(deserialize_download_options(without_sections).error(), "missing field `sections`");

    // The first missing key in the table's order is the one reported.
    EXPECT_EQ(deserialize_download_options(parse(R"({"sections":""})")).error(), "missing field `writeSubs`");

    Json with_extra = parse(kDefaultOptionsJson);
    with_extra["unknownFlag"] = Json::array();
    // Unknown extra keys are ignored.
    EXPECT_TRUE(deserialize_download_options(with_extra));

    Json null_flag = parse(kDefaultOptionsJson);
    null_flag["archive"] = nullptr;
    // Null for a boolean flag is a type error, not a default.
    EXPECT_EQ(deserialize_download_options(null_flag).error(), "invalid type: null, expected a boolean");

    Json number_text = parse(kDefaultOptionsJson);
    number_text["subLangs"] = 1;
    // An integer where text is expected is refused, and the message quotes its value.
    EXPECT_EQ(deserialize_download_options(number_text).error(),
              "invalid type: integer `1`, expected a string");

    // Keys are matched exactly.
    Json wrong_case = parse(kDefaultOptionsJson);
    wrong_case.erase("archive");
    // With archive removed, Archive does not stand in for it, so archive is reported missing.
    wrong_case["Archive"] = true;
    EXPECT_EQ(deserialize_download_options(wrong_case).error(), "missing field `archive`");

    // A non-object is refused with a message that shows the value and names the expected struct.
    EXPECT_EQ(deserialize_download_options(Json("x")).error(),
              "invalid type: string \"x\", expected struct DownloadOptions");
}

TEST(NewJobRequestJsonTest, MinimalRequestGetsDefaultOptions) {
    // Only url, preset and outputDir are required. Missing optional fields read as absent, missing
    // options read as the defaults, and an empty title stays empty.
    auto read =
        deserialize_new_job_request(parse(R"({"url":" u ","preset":"best","outputDir":"/d","title":""})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->url, " u ");  // trimming belongs to the enqueueing
    EXPECT_EQ(read->title, "");
    EXPECT_EQ(read->uploader, std::nullopt);
    EXPECT_EQ(read->duration, std::nullopt);
    EXPECT_EQ(read->options, DownloadOptions{});
}

TEST(NewJobRequestJsonTest, WholeDurationIsReadAsFloatAndWrittenWithFraction) {
    auto read = deserialize_new_job_request(
        parse(R"({"url":"u","preset":"best","outputDir":"/d","duration":12,"thumbnail":null})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->duration, 12.0);
    EXPECT_EQ(read->thumbnail, std::nullopt);

    Job job;
    job.duration = read->duration;
    EXPECT_EQ(write_json(to_json(job)["duration"]), "12.0");
}

TEST(NewJobRequestJsonTest, ReaderErrors) {
    struct Case {
        const char* json;
        const char* error;
    };
    // options may be left out but not set to null. An empty options object fails on its first
    // required key, writeSubs. Type errors show the offending value together with the expected
    // type.
    const Case cases[] = {
        {R"({"preset":"best"})", "missing field `url`"},
        {R"({"url":"u","outputDir":"/d"})", "missing field `preset`"},
        {R"({"url":"u","preset":"best"})", "missing field `outputDir`"},
        {R"({"url":"u","preset":"best","outputDir":"/d","options":null})",
         "invalid type: null, expected struct DownloadOptions"},
        {R"({"url":"u","preset":"best","outputDir":"/d","options":{}})", "missing field `writeSubs`"},
        {R"({"url":"u","preset":"best","outputDir":"/d","duration":"12"})",
         "invalid type: string \"12\", expected f64"},
        {R"({"url":5,"preset":"best","outputDir":"/d"})", "invalid type: integer `5`, expected a string"},
        {R"({"url":"u","preset":"best","outputDir":"/d","title":false})",
         "invalid type: boolean `false`, expected a string"},
        {R"([1,2])", "invalid type: sequence, expected struct NewJobRequest"},
        {R"(null)", "invalid type: null, expected struct NewJobRequest"},
    };
    for (const auto& c : cases) {
        auto read = deserialize_new_job_request(parse(c.json));
        // ASSERT stops the test at the first case that is unexpectedly accepted, so the rows after
        // it go unchecked.
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error(), c.error) << c.json;
    }
}

TEST(NewJobRequestJsonTest, UnknownKeysAreIgnored) {
    auto read = deserialize_new_job_request(
        parse(R"({"extra":{"nested":true},"url":"u","preset":"best","outputDir":"/d","Url":1})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->url, "u");
}

}  // namespace
}  // namespace vexa
