// Downloads with Debian's real yt-dlp and ffmpeg from the local media site.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

// Option records name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "infrastructure/engine/download_args.h"
#include "infrastructure/http/http_client.h"
#include "infrastructure/process/run_and_capture.h"
#include "models/text.h"
#include "services/jobs/job_files.h"
#include "support/media_server.h"
#include "support/runner_world.h"

namespace vexa {
namespace {

using test_support::MediaServer;
using test_support::read_file;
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

// Every byte but ASCII letters and digits as %XX, so "/" stays inside one path piece.
std::string percent_encoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

class RealEngine : public ::testing::Test {
  protected:
    // A page titled `title` whose video is /sized/<bytes>.mp4 (or the clip for 0);
    // yt-dlp calls the video `id`.
    std::string titled_page(std::string_view title, std::string_view id, std::size_t bytes = 0) const {
        std::string video = bytes == 0 ? "clip" : std::to_string(bytes);
        return server_.url(fmt::format("/titled/{}/{}/{}.html", video, percent_encoded(title), id));
    }

    std::string fetch(std::string_view path) const {
        HttpClient client(HttpClientConfig{.proxy = ProxyRoute{}});
        auto answer = client.get(HttpRequest(server_.url(path)), 1 << 24);
        EXPECT_TRUE(answer);
        return answer ? answer->body : "";
    }

    Job completed(Job job) {
        EXPECT_TRUE(world_.run(job));
        Job row = world_.read(job.id);
        EXPECT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
        EXPECT_EQ(row.stage, "已完成");
        EXPECT_TRUE(row.output_path);
        return row;
    }

    // The output template of the settings, as the settings view saves it.
    void use_output_template(const std::string& text) {
        auto stored = world_.runtime().block_on(world_.db().run(
            [](Connection& c, std::string value) {
                return c.execute(
                    "INSERT INTO settings (key, value, updated_at) VALUES ('outputTemplate', ?, 1)", {value});
            },
            nlohmann::ordered_json(text).dump()));
        ASSERT_TRUE(stored);
    }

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
    EXPECT_EQ(std::filesystem::file_size(*row.output_path),
              std::filesystem::file_size(std::filesystem::path(VEXA_TEST_MEDIA_DIR) / "clip.mp4"));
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

    // The job knows both files; the page's one path is the first of them.
    ASSERT_EQ(row.files.outputs.size(), 2u);
    std::vector<std::filesystem::path> recorded;
    for (const auto& file : row.files.outputs) {
        recorded.push_back(file.path);
        EXPECT_TRUE(file.identity) << file.path;
    }
    std::sort(recorded.begin(), recorded.end());
    std::vector<std::filesystem::path> real;
    for (const auto& file : files) real.push_back(std::filesystem::canonical(file));
    EXPECT_EQ(recorded, real);
    ASSERT_TRUE(row.output_path);
    EXPECT_EQ(std::filesystem::canonical(*row.output_path).string(), row.files.outputs.front().path);
    EXPECT_EQ(job, row) << "the runner's copy is what the row holds";

    delete_job_files(row);
    EXPECT_TRUE(files_in(world_.out_dir()).empty());
}

TEST_F(RealEngine, ATemplateOutsideTheJobsFolderIsRecordedWhereTheFileWent) {
    std::filesystem::path elsewhere = world_.dir() / "elsewhere";
    use_output_template((elsewhere / "%(id)s.%(ext)s").string());
    Job job = world_.claim(server_.url("/clip.mp4"));
    ASSERT_TRUE(world_.run(job));
    Job row = world_.read(job.id);
    ASSERT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
    EXPECT_TRUE(files_in(world_.out_dir()).empty());
    ASSERT_EQ(row.files.outputs.size(), 1u);
    EXPECT_EQ(row.files.outputs[0].path, (std::filesystem::canonical(elsewhere) / "clip.mp4").string());

    delete_job_files(row);
    EXPECT_TRUE(files_in(elsewhere).empty());
}

// Two links whose files come out under one name: the second job finds the
// first one's file "already downloaded" and must not complete on it.
TEST_F(RealEngine, AJobNeverCompletesOnAFileAnotherLinksJobRecorded) {
    use_output_template("same.%(ext)s");
    Job first = world_.claim(server_.url("/item1.mp4"));
    ASSERT_TRUE(world_.run(first));
    Job first_row = world_.read(first.id);
    ASSERT_EQ(first_row.status, JobStatus::Completed)
        << (first_row.error ? first_row.error->detail.value_or("") : "");
    const auto same = world_.out_dir() / "same.mp4";
    ASSERT_EQ(first_row.output_path, same.string());

    Job second = world_.claim(server_.url("/item2.mp4"));
    ASSERT_TRUE(world_.run(second));
    Job row = world_.read(second.id);
    EXPECT_EQ(row.status, JobStatus::Failed);
    ASSERT_TRUE(row.error);
    EXPECT_EQ(row.error->code, "output_taken");
    EXPECT_NE(row.error->detail.value_or("").find(first.id), std::string::npos)
        << row.error->detail.value_or("");
    EXPECT_EQ(row.output_path, std::nullopt);
    EXPECT_TRUE(row.files.outputs.empty());

    // Deleting the failed job's files leaves the first job's file alone.
    delete_job_files(row);
    EXPECT_TRUE(std::filesystem::exists(same));
    EXPECT_EQ(world_.read(first.id), first_row);

    // The same link again may take its own file.
    Job again = world_.claim(server_.url("/item1.mp4"));
    ASSERT_TRUE(world_.run(again));
    EXPECT_EQ(world_.read(again.id).status, JobStatus::Completed);
    EXPECT_EQ(world_.read(again.id).output_path, same.string());
}

// Names keep the whole id and extension, stay within 255 bytes and never end
// inside a character, whatever the title holds.
TEST_F(RealEngine, EveryTitleGivesAFileNameOfItsOwn) {
    struct Case {
        std::string title;
        std::string name_before_id;  // what the title becomes in the name
    };
    const std::string x150(kTitleNameBytes, 'x');
    const Case cases[] = {
        {"Vol. 2 Ep.3 第1.5话", "Vol. 2 Ep.3 第1.5话"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a⧸b⧹c：d＊e？f＂g＜h＞i｜j"},
        {x150, x150},
        {x150 + "y", x150},
        {x150.substr(3) + "长", x150.substr(3) + "长"},
        {x150.substr(2) + "长", x150.substr(2)},
        {x150.substr(1) + "🎉", x150.substr(1)},
        {repeated("/", 300), repeated("⧸", kTitleNameBytes / 3)},
        {repeated("话.", 1000), repeated("话.", kTitleNameBytes / 4)},
        {repeated("🎉", 1000), repeated("🎉", kTitleNameBytes / 4)},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string id = "t" + std::to_string(++n);
        Job row = completed(world_.claim(titled_page(c.title, id, 100 + n)));
        if (!row.output_path) continue;
        std::string name = std::filesystem::path(*row.output_path).filename().string();
        EXPECT_EQ(name, c.name_before_id + " [" + id + "].mp4") << c.title;
        EXPECT_LE(name.size(), 255u) << c.title;
        EXPECT_EQ(replace_invalid_utf8(name), name) << "cut inside a character: " << c.title;
        EXPECT_EQ(read_file(*row.output_path), fetch(fmt::format("/sized/{}.mp4", 100 + n))) << c.title;
    }
}

TEST_F(RealEngine, TwoLongTitlesThatDifferOnlyAtTheEndGetTwoFiles) {
    const std::string common(68, 'L');
    Job first = completed(world_.claim(titled_page(common + " 1", "first", 3000)));
    Job second = completed(world_.claim(titled_page(common + " 2", "second", 5000)));
    ASSERT_TRUE(first.output_path && second.output_path);
    EXPECT_NE(*first.output_path, *second.output_path);
    EXPECT_EQ(read_file(*first.output_path), fetch("/sized/3000.mp4"));
    EXPECT_EQ(read_file(*second.output_path), fetch("/sized/5000.mp4"));
    EXPECT_EQ(files_in(world_.out_dir()).size(), 2u);
}

TEST_F(RealEngine, TwoSectionsOfALongTitledVideoGetTwoFiles) {
    const std::string title = "A sixty character title that keeps going and going .. on end";
    ASSERT_EQ(title.size(), 60u);
    Job row = completed(world_.claim(titled_page(title, "sections"), "best", {.sections = "*0-2,*3-5"}));
    auto files = files_in(world_.out_dir());
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        EXPECT_TRUE(file.filename().string().starts_with(title + " [sections] [")) << file;
        double seconds = std::stod(probe(file, "format=duration"));
        EXPECT_GT(seconds, 0.5) << file;
        EXPECT_LT(seconds, 4.0) << file;
    }
}

TEST_F(RealEngine, ALongCjkTitleWithADotCompletes) {
    const std::string title = "第1.5话 " + repeated("长", 124);  // 130 characters, 382 bytes
    Job row = completed(world_.claim(titled_page(title, "cjk", 4000)));
    ASSERT_TRUE(row.output_path);
    std::string name = std::filesystem::path(*row.output_path).filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.starts_with("第1.5话 长")) << name;
    EXPECT_TRUE(name.ends_with(" [cjk].mp4")) << name;
    EXPECT_EQ(read_file(*row.output_path), fetch("/sized/4000.mp4"));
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
        std::string failure =
            "\nFAILED: " + row.error->message + " (" + c.code + ")\n" + *row.error->detail + "\n";
        EXPECT_TRUE(world_.log_of(job.id).ends_with(failure)) << world_.log_of(job.id);
    }
    EXPECT_EQ(world_.app().notifications().size(), 3u);
    EXPECT_EQ(world_.app().notifications()[0].first, "下载失败");
}

TEST_F(RealEngine, TheArchiveSkipsASecondDownload) {
    std::filesystem::remove(world_.archive_file());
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
    std::filesystem::remove(world_.archive_file());
}

}  // namespace
}  // namespace vexa
