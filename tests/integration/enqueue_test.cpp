/*
 * Tests for enqueue_request. Each test builds page requests through the fixture, runs the batch to
 * completion and checks the answered jobs against the stored rows, the emitted "job:added" events
 * and the disk. The requests aim at folders under the world's own directory. The tests cover
 * trimming and defaults, order, refusal of a whole batch over one bad request, folders that are
 * never made, options that need ffmpeg, and size limits on what a page sends.
 */
#include "services/jobs/enqueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "models/text.h"
#include "services/jobs/job_actions.h"
#include "support/queue_world.h"

namespace vexa {
namespace {

using test_support::folder_of_length;
using test_support::QueueWorld;
using test_support::write_file;

// Each test gets a fresh QueueWorld, so the stored row counts and events start from that world
// alone.
class EnqueueTest : public ::testing::Test {
  protected:
    // Defaults a request to the "best" preset and a not-yet-existing "out" folder under the
    // world's directory, so a test changes only the field it is about.
    NewJobRequest request(std::string url, std::string preset = "best") {
        NewJobRequest r;
        r.url = std::move(url);
        r.preset = std::move(preset);
        r.output_dir = (world_.dir / "out").string();
        return r;
    }

    // block_on waits for the enqueue to finish, so each assertion sees the batch's final answer
    // and the rows it stored.
    Result<std::vector<Job>> enqueue(std::vector<NewJobRequest> requests) {
        return world_.runtime.block_on(enqueue_request(world_.queue, world_.app, std::move(requests)));
    }

    // Counts every stored job with no filter; a failed listing reads as zero.
    std::size_t stored() {
        auto jobs = world_.runtime.block_on(list_jobs(*world_.db, std::nullopt));
        return jobs ? jobs->size() : 0;
    }

    // Stores the path as a JSON string, which is why it is wrapped in double quotes.
    void use_ffmpeg(const std::string& path) {
        auto work = [&](Connection& c) {
            return c.execute("INSERT INTO settings (key, value, updated_at) VALUES ('ffmpegPath', ?, 0)",
                             {"\"" + path + "\""});
        };
        // An ASSERT inside this void helper ends only the helper, not the calling test.
        ASSERT_TRUE(world_.runtime.block_on(world_.db->run(work)));
    }

    QueueWorld world_{1};
};

TEST_F(EnqueueTest, StoresABatchInOrderAndAnnouncesIt) {
    // The link is padded with an ideographic space in front and plain spaces behind; the folder
    // has spaces and a trailing slash, and neither it nor its parent exists yet.
    auto a = request("\u3000https://example.com/a  ");
    a.output_dir = " " + (world_.dir / "new/deeper/").string() + " ";
    auto jobs = enqueue({a, request("https://example.com/b", "custom:video=60000"),
                         request("https://example.com/c", "BEST")});
    ASSERT_TRUE(jobs) << jobs.error().message;
    ASSERT_EQ(jobs->size(), 3u);
    EXPECT_EQ((*jobs)[0].url, "https://example.com/a");
    // The folder comes back trimmed and without its trailing slash, and it has been made along
    // with its missing parent.
    EXPECT_EQ((*jobs)[0].output_dir, (world_.dir / "new/deeper").string());
    EXPECT_TRUE(std::filesystem::is_directory(world_.dir / "new/deeper"));
    EXPECT_EQ((*jobs)[1].preset, "custom:video=60000");
    // "BEST" is answered as "best", while a custom preset keeps its text as sent.
    EXPECT_EQ((*jobs)[2].preset, "best");
    // Timestamps step by one in request order: if the first job has created_at T, the second has
    // T+1 and the third T+2, so sorting by creation keeps the batch's order.
    EXPECT_EQ((*jobs)[1].created_at, (*jobs)[0].created_at + 1);
    EXPECT_EQ((*jobs)[2].created_at, (*jobs)[0].created_at + 2);
    for (const auto& job : *jobs) {
        EXPECT_EQ(job.status, JobStatus::Queued);
        // 36 characters with '4' at index 14 is the textual form of a version-4 UUID.
        EXPECT_EQ(job.id.size(), 36u);
        EXPECT_EQ(job.id[14], '4');
    }
    auto added = world_.events("job:added");
    ASSERT_EQ(added.size(), 3u);
    // One event per job, announced in the same order as the answer.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(added[i].payload["id"], (*jobs)[i].id);
}

// The answer is the stored rows themselves, in the order of the requests
// (random ids: any other order would show).
TEST_F(EnqueueTest, ALargeBatchAnswersTheStoredRowsInRequestOrder) {
    std::vector<NewJobRequest> requests;
    for (int i = 0; i < 40; ++i) {
        // Every third request asks for "audio" and every even one has a title, so the presets and
        // titles vary along the batch.
        auto r = request("https://example.com/" + std::to_string(i), i % 3 == 0 ? "audio" : "best");
        if (i % 2 == 0) r.title = "title " + std::to_string(i);
        requests.push_back(std::move(r));
    }
    auto jobs = enqueue(requests);
    ASSERT_TRUE(jobs) << jobs.error().message;
    ASSERT_EQ(jobs->size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*jobs)[i].url, requests[i].url);
        EXPECT_EQ((*jobs)[i].title, requests[i].title);
        // get_job answers a Result holding an optional, so both the lookup and the row's presence
        // are checked.
        auto stored = world_.runtime.block_on(get_job(*world_.db, (*jobs)[i].id));
        ASSERT_TRUE(stored && *stored);
        // Comparing the JSON forms checks every field of the answer against the stored row, not
        // only the link and the title.
        EXPECT_EQ(to_json((*jobs)[i]), to_json(**stored));
    }
}

TEST_F(EnqueueTest, ABadRequestInsertsNothing) {
    struct Case {
        NewJobRequest bad;
        std::string code;
        std::string message;
    };
    auto relative = request("https://example.com/r");
    relative.output_dir = "downloads";
    auto blank_folder = request("https://example.com/f");
    blank_folder.output_dir = " ";
    auto file_folder = request("https://example.com/g");
    write_file(world_.dir / "a-file", "x");
    file_folder.output_dir = (world_.dir / "a-file").string();
    auto bad_sections = request("https://example.com/s");
    bad_sections.options.sections = "*2-1";
    // What a folder whose name is not UTF-8 looks like once it has been text.
    auto mangled = request("https://example.com/u");
    mangled.output_dir = (world_.dir / "caf\xEF\xBF\xBD").string();
    const std::vector<Case> cases = {
        {request("\u3000 "), "invalid_url", "请输入视频链接"},
        {relative, "invalid_output_dir", "下载目录必须是完整路径（以 / 开头）"},
        {blank_folder, "invalid_output_dir", "请选择下载目录"},
        {file_folder, "invalid_output_dir", "下载目录不可用"},
        {mangled, "invalid_output_dir",
         "下载目录的名称不是有效的 UTF-8 文本，请选择或新建一个名称可读的目录"},
        {request("https://example.com/p", "custom:bv*+ba"), "invalid_preset",
         "自定义格式不正确，请重新选择视频和音频格式"},
    };
    world_.app.emitted();
    for (const auto& c : cases) {
        auto first = request("https://example.com/first");
        first.output_dir = (world_.dir / "made-before-the-failure").string();
        // The bad request sits between two good ones. The first one's folder is made before the
        // failure, yet the assertions below show the whole batch is refused.
        auto result = enqueue({first, c.bad, request("https://example.com/third")});
        ASSERT_FALSE(result) << c.code;
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_TRUE(std::filesystem::is_directory(world_.dir / "made-before-the-failure"));
    }
    // Across all six refused batches, no row was stored and no job was announced.
    EXPECT_EQ(stored(), 0u);
    EXPECT_TRUE(world_.events("job:added").empty());
    EXPECT_FALSE(std::filesystem::exists(mangled.output_dir)) << "no mangled folder is made";
    // A batch with no requests is refused with a code of its own.
    auto empty = enqueue({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, "empty_batch");
}

// A folder that is refused leaves nothing on disk: not itself, and none of
// the missing parents it would have needed.
TEST_F(EnqueueTest, ARefusedFolderIsNeverMade) {
    write_file(world_.dir / "a-file", "x");
    struct Case {
        const char* name;
        std::string top;  // the first missing level
        std::string folder;
        std::string message;
    };
    // Both lengths are refused, and the 256-byte piece is one byte longer than a name of 255.
    const Case cases[] = {
        // Made, it would leave no room for a file name under it.
        {"too long for its files", "long", folder_of_length(world_.dir / "long", 4085),
         "下载目录路径过长，请换一个较短的目录"},
        {"longest the system takes", "longest", folder_of_length(world_.dir / "longest", 4095),
         "下载目录路径过长，请换一个较短的目录"},
        {"a piece longer than a name may be", "piece",
         (world_.dir / "piece" / "a" / std::string(256, 'n')).string(), "下载目录不可用"},
        {"a file in the way", "a-file/sub", (world_.dir / "a-file" / "sub" / "deeper").string(),
         "下载目录不可用"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = request("https://example.com/v");
        bad.output_dir = c.folder;
        auto result = enqueue({bad});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "invalid_output_dir");
        EXPECT_EQ(result.error().message, c.message);
        std::error_code error;
        // The error_code overload turns a too-long path or a path through a file into false
        // instead of an exception.
        EXPECT_FALSE(std::filesystem::exists(world_.dir / c.top, error)) << "nothing is made";
    }
    EXPECT_EQ(stored(), 0u);
}

TEST_F(EnqueueTest, OptionsThatNeedFfmpegAreRefusedWithoutIt) {
    // The setting points at a file that does not exist, so every option that needs ffmpeg is
    // refused.
    use_ffmpeg((world_.dir / "no-such-ffmpeg").string());
    auto merge = request("https://example.com/m", "custom:137+140");
    auto chapters = request("https://example.com/c");
    chapters.options.embed_chapters = true;
    auto subs_only = request("https://example.com/s");
    subs_only.options.write_subs = true;
    auto blank_sections = request("https://example.com/b");
    blank_sections.options.sections = "  ";

    // "custom:137+140" joins two formats and needs ffmpeg to merge them. "custom:22" is a single
    // format and passes without it, as do subtitles alone and sections that are only blanks.
    auto refused = enqueue({merge});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "ffmpeg_missing");
    EXPECT_EQ(refused.error().message, "自定义“视频+音频”需要 ffmpeg 合并，请先在设置页指定 ffmpeg");
    refused = enqueue({chapters});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "字幕/封面/元数据/章节嵌入或片段剪辑需要 ffmpeg，请先在设置页指定 ffmpeg");
    EXPECT_TRUE(enqueue({request("https://example.com/one", "custom:22"), subs_only, blank_sections}));
}

TEST_F(EnqueueTest, OptionsThatNeedFfmpegPassWithIt) {
    auto ffmpeg = world_.dir / "ffmpeg";
    // A shell script that prints a version line and exits stands in for ffmpeg; owner_all makes it
    // executable.
    write_file(ffmpeg, "#!/bin/sh\necho 'ffmpeg version 5.1.6 Copyright (c) 2000-2024'\n");
    std::filesystem::permissions(ffmpeg, std::filesystem::perms::owner_all);
    use_ffmpeg(ffmpeg.string());
    auto chapters = request("https://example.com/c");
    chapters.options.embed_chapters = true;
    chapters.options.sections = "*00:01:00-00:02:00, 90-100";
    auto jobs = enqueue({request("https://example.com/m", "custom:137+140"), chapters});
    ASSERT_TRUE(jobs) << jobs.error().message;
    // The sections text is stored as sent, not rewritten.
    EXPECT_EQ((*jobs)[1].options.sections, "*00:01:00-00:02:00, 90-100");

    // A range that starts at or past the end of a video of known length is
    // refused; one that only ends past it is yt-dlp's to cut.
    struct Case {
        const char* sections;
        std::optional<double> duration;
        bool accepted;
    };
    // With a 4-second video: "*00:01:00-00:02:00" starts at 60 s and "*4-5" starts at 4 s, exactly
    // the end, so both are refused. "*3-10" starts at 3 s and is accepted though it ends past 4.
    // With no known duration, even the 60 s start is accepted.
    const Case cases[] = {
        {"*00:01:00-00:02:00", 4.0, false},         {"0-2, *4-5", 4.0, false}, {"*3-10", 4.0, true},
        {"*00:01:00-00:02:00", std::nullopt, true}, {"0-2", 4.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sections);
        const std::size_t before = stored();
        auto sections = request("https://example.com/sections");
        sections.options.sections = c.sections;
        sections.duration = c.duration;
        auto result = enqueue({sections});
        EXPECT_EQ(result.has_value(), c.accepted);
        if (!result) {
            EXPECT_EQ(result.error().code, "invalid_sections");
            EXPECT_EQ(result.error().message, "片段的开始时间超出了视频时长");
            // A refused request leaves the row count as it was.
            EXPECT_EQ(stored(), before);
        }
    }
}

// What a page sends is kept only up to a size: a link or an option text over
// it is refused before anything is stored; display texts are shortened at a
// character's boundary; an over-long image address is dropped.
TEST_F(EnqueueTest, OverLongPageTextsAreRefusedOrShortened) {
    // 10 MiB, far over every limit below.
    const std::string huge(10 << 20, 'a');
    struct Case {
        const char* name;
        std::function<void(NewJobRequest&)> change;
        const char* code;
        const char* message;
    };
    const Case refused[] = {
        {"link", [&](NewJobRequest& r) { r.url = "https://example.com/" + huge; }, "invalid_url",
         "视频链接过长，请检查后再试"},
        {"subtitle languages", [&](NewJobRequest& r) { r.options.sub_langs = huge; }, "invalid_options",
         "下载选项过长，请精简后再试"},
        {"SponsorBlock categories", [&](NewJobRequest& r) { r.options.sponsorblock_remove = huge; },
         "invalid_options", "下载选项过长，请精简后再试"},
        {"sections of blanks", [&](NewJobRequest& r) { r.options.sections = std::string(10 << 20, ' '); },
         "invalid_sections", "片段范围过长，请精简后再试"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto r = request("https://example.com/ok");
        c.change(r);
        auto jobs = enqueue({r});
        ASSERT_FALSE(jobs);
        EXPECT_EQ(jobs.error().code, c.code);
        EXPECT_EQ(jobs.error().message, c.message);
    }
    // The four refused requests stored nothing.
    EXPECT_EQ(stored(), 0u);

    // "视" is three bytes: no limit falls on a character's boundary.
    std::string wide;
    while (wide.size() < (10u << 20)) wide += "视";
    for (int i = 0; i < 5; ++i) {
        auto r = request("https://example.com/" + std::to_string(i));
        // The one-byte "x" and the two-byte "yz" shift where each cut falls. The uploader is 2 +
        // 84×3 = 254 bytes, since an 85th character would end at 257, past 256. The title is 1 +
        // 341×3 = 1024 bytes and fits exactly.
        r.title = "x" + wide;
        r.uploader = "yz" + wide;
        r.thumbnail = "https://example.com/" + huge;
        auto jobs = enqueue({r});
        ASSERT_TRUE(jobs) << jobs.error().message;
        const Job& job = jobs->front();
        ASSERT_TRUE(job.title && job.uploader);
        EXPECT_TRUE(is_valid_utf8(*job.title) && is_valid_utf8(*job.uploader));
        EXPECT_LE(job.title->size(), 1024u);
        EXPECT_GE(job.title->size(), 1022u);
        // "x视" is four bytes, so the start of the title survives the cut whole.
        EXPECT_EQ(job.title->substr(0, 4), "x视");
        EXPECT_LE(job.uploader->size(), 256u);
        EXPECT_GE(job.uploader->size(), 254u);
        // The over-long image address is dropped, not shortened.
        EXPECT_EQ(job.thumbnail, std::nullopt);
    }
    auto listed = world_.runtime.block_on(list_jobs(*world_.db, std::nullopt));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 5u);
    // Nothing of the megabytes the page sent was stored: the list reads a few kilobytes.
    auto stored_bytes = world_.runtime.block_on(world_.db->run([](Connection& c) -> Result<std::int64_t> {
        auto row = c.fetch_optional(
            "SELECT page_count * page_size AS n FROM pragma_page_count(), pragma_page_size()", {});
        // A missing row answers -1, which fails the check that the size is above zero.
        if (!row || !*row) return -1;
        return (*row)->integer("n").value_or(-1);
    }));
    ASSERT_TRUE(stored_bytes);
    EXPECT_GT(*stored_bytes, 0);
    EXPECT_LT(*stored_bytes, 1 << 20) << "the database holds the page's long texts";
}

}  // namespace
}  // namespace vexa
