// Downloads with Debian's real yt-dlp and ffmpeg from the local media site.
#include <filesystem>

#include <gtest/gtest.h>

// Option records name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "infrastructure/process/run_and_capture.h"
#include "support/media_server.h"
#include "support/runner_world.h"

namespace vexa {
namespace {

using test_support::MediaServer;
using test_support::RunnerWorld;

// ffprobe's answer about one file: the stream types, then the duration.
std::string probe(const std::filesystem::path& file, const char* entries) {
    ProcessLaunch launch;
    launch.program = test_support::program_in_path("ffprobe");
    launch.args = {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", file.string()};
    auto out = run_and_capture(launch, std::chrono::seconds(30));
    return out ? out->stdout_bytes : "";
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class RealEngine : public ::testing::Test {
protected:
    MediaServer server_;
    RunnerWorld world_;
};

TEST_F(RealEngine, AClipCompletesWithItsFileLogAndNotification) {
    Job job = world_.claim(server_.url("/clip.mp4"), "best", {}, "A clip");
    ASSERT_TRUE(world_.run(job));

    Job row = world_.read(job.id);
    ASSERT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
    EXPECT_EQ(row.stage, "已完成");
    ASSERT_TRUE(row.output_path);
    EXPECT_EQ(std::filesystem::path(*row.output_path), world_.out_dir() / "clip [clip].mp4");
    EXPECT_EQ(std::filesystem::file_size(*row.output_path), std::filesystem::file_size(
                                                                 std::filesystem::path(VEXA_TEST_MEDIA_DIR) / "clip.mp4"));
    EXPECT_EQ(row.progress.percent, 100.0);
    EXPECT_EQ(job, row) << "the runner's copy is what the row holds";

    auto lines = world_.log_lines(job.id);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_TRUE(lines[0].starts_with("=== attempt ")) << lines[0];
    EXPECT_EQ(lines[1], "url: " + server_.url("/clip.mp4"));
    EXPECT_EQ(lines[4], "options: none");
    EXPECT_EQ(lines.back(), "COMPLETED: " + *row.output_path);
    EXPECT_NE(world_.log_of(job.id).find("__VEXA_META__ \"clip\""), std::string::npos);
    EXPECT_EQ(world_.log_of(job.id).find("__VEXA_DL__"), std::string::npos);

    auto updates = world_.updates();
    ASSERT_GE(updates.size(), 3u) << "downloading, progress, completed";
    EXPECT_EQ(updates.front().status, JobStatus::Downloading);
    EXPECT_EQ(updates.back().status, JobStatus::Completed);
    EXPECT_EQ(world_.app().notifications(),
              (std::vector<std::pair<std::string, std::string>>{{"下载完成", "A clip"}}));
}

TEST_F(RealEngine, DashVideoAndAudioMergeIntoOneFileWithTwoStreams) {
    Job job = world_.claim(server_.url("/manifest.mpd"), "custom:video-240p+audio-96k");
    ASSERT_TRUE(world_.run(job));
    Job row = world_.read(job.id);
    ASSERT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
    EXPECT_EQ(files_in(world_.out_dir()).size(), 1u);
    EXPECT_EQ(probe(*row.output_path, "stream=codec_type"), "video\naudio\n");
}

TEST_F(RealEngine, TwoSectionsGiveTwoShorterFiles) {
    Job job = world_.claim(server_.url("/clip.mp4"), "best", {.sections = "*0-2, *3-5"});
    ASSERT_TRUE(world_.run(job));
    Job row = world_.read(job.id);
    ASSERT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
    auto files = files_in(world_.out_dir());
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        double seconds = std::stod(probe(file, "format=duration"));
        EXPECT_GT(seconds, 0.5) << file;
        EXPECT_LT(seconds, 4.0) << file;
    }
}

TEST_F(RealEngine, ErrorsAreClassified) {
    struct Case {
        std::string url;
        const char* code;
    };
    const Case cases[] = {
        {server_.url("/status/404/gone.mp4"), "http_404"},
        {"http://127.0.0.1:" + std::to_string(test_support::closed_local_port()) + "/clip.mp4", "network"},
        {server_.url("/nomedia.html"), "unsupported_url"},
    };
    for (const auto& c : cases) {
        Job job = world_.claim(c.url);
        ASSERT_TRUE(world_.run(job));
        Job row = world_.read(job.id);
        EXPECT_EQ(row.status, JobStatus::Failed) << c.url;
        ASSERT_TRUE(row.error) << c.url;
        EXPECT_EQ(row.error->code, c.code) << row.error->detail.value_or("");
        EXPECT_TRUE(row.error->detail->ends_with("退出码：1")) << *row.error->detail;
        // The failure line closes the log, its detail (several lines) after it.
        std::string failure = "\nFAILED: " + row.error->message + " (" + c.code + ")\n" + *row.error->detail + "\n";
        EXPECT_TRUE(world_.log_of(job.id).ends_with(failure)) << world_.log_of(job.id);
    }
    EXPECT_EQ(world_.app().notifications().size(), 3u);
    EXPECT_EQ(world_.app().notifications()[0].first, "下载失败");
}

TEST_F(RealEngine, TheArchiveSkipsASecondDownload) {
    std::filesystem::remove(RunnerWorld::archive_file());
    Job first = world_.claim(server_.url("/item1.mp4"), "best", {.archive = true});
    ASSERT_TRUE(world_.run(first));
    ASSERT_EQ(world_.read(first.id).status, JobStatus::Completed);

    Job second = world_.claim(server_.url("/item1.mp4"), "best", {.archive = true});
    ASSERT_TRUE(world_.run(second));
    Job row = world_.read(second.id);
    EXPECT_EQ(row.status, JobStatus::Completed);
    EXPECT_EQ(row.stage, "已跳过（归档中已存在）");
    EXPECT_EQ(row.output_path, std::nullopt);
    EXPECT_EQ(row.progress, JobProgress{});
    EXPECT_EQ(world_.log_lines(second.id).back(), "SKIPPED: 已跳过（归档中已存在）");
    EXPECT_EQ(world_.app().notifications().back().first, "下载已跳过");
    std::filesystem::remove(RunnerWorld::archive_file());
}

}  // namespace
}  // namespace vexa
