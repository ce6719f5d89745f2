// Downloads with Debian's real yt-dlp and ffmpeg from the local media site.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

// Option records name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "infrastructure/engine/download_args.h"
#include "infrastructure/http/http_client.h"
#include "infrastructure/process/run_and_capture.h"
#include "models/text.h"
#include "services/jobs/file_holders.h"
#include "services/jobs/job_files.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "support/eventually.h"
#include "support/media_server.h"
#include "support/runner_world.h"

namespace vexa {
namespace {

using test_support::eventually;
using test_support::MediaServer;
using test_support::read_file;
using test_support::RunnerWorld;

// ffprobe's answer about one file: the stream types, then the duration.
std::string probe(const std::filesystem::path& file, const char* entries) {
    // The arguments keep ffprobe to errors and the asked-for entries; "csv=p=0" prints bare
    // values, one line each, so "stream=codec_type" on a merged file gives "video\naudio\n".
    ProcessLaunch launch;
    launch.program = test_support::program_in_path("ffprobe");
    launch.args = {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", file.string()};
    // A failed or timed-out run gives an empty string, so a comparison of streams fails, and
    // std::stod in the section tests throws.
    auto out = run_and_capture(launch, std::chrono::seconds(30));
    return out ? out->stdout_bytes : "";
}

// Lists only the top level of `dir`, directories included, sorted so that two listings compare
// element by element; the counts below therefore also catch a stray subfolder.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Every byte but ASCII letters and digits as %XX, so "/" stays inside one path piece.
std::string percent_encoded(std::string_view text) {
    // Each byte is checked on its own, so a multi-byte UTF-8 character becomes one %XX per byte;
    // for example, "A b/" becomes "A%20b%2F".
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// For example, repeated("话.", 2) is "话.话."; the title cases use it to build titles far past the
// name limit.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Each test gets its own media site and runner world, so files, rows, notifications and updates
// from one test never reach another.
class RealEngine : public ::testing::Test {
  protected:
    // A page titled `title` whose video is /sized/<bytes>.mp4 (or the clip for 0);
    // yt-dlp calls the video `id`.
    std::string titled_page(std::string_view title, std::string_view id, std::size_t bytes = 0) const {
        // For example, titled_page("A b", "t1", 101) gives the page /titled/101/A%20b/t1.html,
        // whose video the tests later fetch as /sized/101.mp4 to compare bytes.
        std::string video = bytes == 0 ? "clip" : std::to_string(bytes);
        return server_.url(fmt::format("/titled/{}/{}/{}.html", video, percent_encoded(title), id));
    }

    std::string fetch(std::string_view path) const {
        // The body is read up to 1 << 24 bytes (16 MiB). On failure the test is marked failed but
        // goes on with an empty body, so the byte comparison that follows also fails.
        HttpClient client(HttpClientConfig{.proxy = ProxyRoute{}});
        auto answer = client.get(HttpRequest(server_.url(path)), 1 << 24);
        EXPECT_TRUE(answer);
        return answer ? answer->body : "";
    }

    // Takes the job by value and runs it to its end. It reads the stored row back instead of
    // trusting the local copy. Its checks do not stop the test, so callers still get the row to
    // inspect.
    Job completed(Job job) {
        EXPECT_TRUE(world_.run(job));
        Job row = world_.read(job.id);
        EXPECT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
        EXPECT_EQ(row.stage, "已完成");
        EXPECT_TRUE(row.output_path);
        return row;
    }

    // Removes the job's files as 删文件 does: what other jobs record or a
    // running download reserved stays.
    void delete_files(const Job& job) {
        // First finds which other jobs record this job's files. delete_job_files then spares
        // those, and also anything the queue has reserved for a running download.
        auto others = world_.runtime().block_on(find_file_holders(world_.db(), files_query(job)));
        ASSERT_TRUE(others);
        delete_job_files(job, *others, world_.queue().file_reservations());
    }

    // Deletes the row straight through SQL. As the tests below expect, a job removed this way no
    // longer keeps its files alive when another job's files are deleted.
    void remove_row(const Job& job) {
        auto removed = world_.runtime().block_on(world_.db().run(
            [](Connection& c, std::string id) { return c.execute("DELETE FROM jobs WHERE id = ?", {id}); },
            job.id));
        ASSERT_TRUE(removed);
    }

    // Declared before world_, so the site is built first and torn down last.
    MediaServer server_;
    RunnerWorld world_;
};

// One plain run, checked from every side: the file on disk against the source, the log's layout,
// the order of updates, and the single notification carrying the claimed title.
TEST_F(RealEngine, AClipCompletesWithItsFileLogAndNotification) {
    Job job = world_.claim(server_.url("/clip.mp4"), "best", {}, "A clip");
    ASSERT_TRUE(world_.run(job));

    Job row = world_.read(job.id);
    ASSERT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
    EXPECT_EQ(row.stage, "已完成");
    ASSERT_TRUE(row.output_path);
    // The default name is the title followed by the id in brackets; with the same file size this
    // shows the file landed in the job's folder, whole.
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
    // One marker must be in the log and the other must never reach it.
    EXPECT_NE(world_.log_of(job.id).find("__VEXA_META__ \"clip\""), std::string::npos);
    EXPECT_EQ(world_.log_of(job.id).find("__VEXA_DL__"), std::string::npos);

    auto updates = world_.updates();
    ASSERT_GE(updates.size(), 3u) << "downloading, progress, completed";
    EXPECT_EQ(updates.front().status, JobStatus::Downloading);
    EXPECT_EQ(updates.back().status, JobStatus::Completed);
    EXPECT_EQ(world_.app().notifications(),
              (std::vector<std::pair<std::string, std::string>>{{"下载完成", "A clip"}}));
}

// A format spec with two parts makes ffmpeg merge them. Exactly one entry left in the folder means
// the separate stream files were not left behind, and probe confirms both stream types.
TEST_F(RealEngine, DashVideoAndAudioMergeIntoOneFileWithTwoStreams) {
    Job job = world_.claim(server_.url("/manifest.mpd"), "custom:video-240p+audio-96k");
    ASSERT_TRUE(world_.run(job));
    Job row = world_.read(job.id);
    ASSERT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
    EXPECT_EQ(files_in(world_.out_dir()).size(), 1u);
    EXPECT_EQ(probe(*row.output_path, "stream=codec_type"), "video\naudio\n");
}

TEST_F(RealEngine, TwoSectionsGiveTwoShorterFiles) {
    // The space after the comma in the sections text is accepted.
    Job job = world_.claim(server_.url("/clip.mp4"), "best", {.sections = "*0-2, *3-5"});
    ASSERT_TRUE(world_.run(job));
    Job row = world_.read(job.id);
    ASSERT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
    auto files = files_in(world_.out_dir());
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        // Each section should last a few seconds; the wide bounds leave room for cut points that
        // are not exact.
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
    // Recorded paths are compared with canonical ones, so the job is expected to record canonical
    // paths.
    for (const auto& file : files) real.push_back(std::filesystem::canonical(file));
    EXPECT_EQ(recorded, real);
    ASSERT_TRUE(row.output_path);
    // output_path need not be canonical itself; only its canonical form has to match the first
    // recorded output.
    EXPECT_EQ(std::filesystem::canonical(*row.output_path).string(), row.files.outputs.front().path);
    EXPECT_EQ(job, row) << "the runner's copy is what the row holds";

    // No other job records these files, so deleting them clears the folder.
    delete_files(row);
    EXPECT_TRUE(files_in(world_.out_dir()).empty());
}

TEST_F(RealEngine, ATemplateOutsideTheJobsFolderIsRecordedWhereTheFileWent) {
    std::filesystem::path elsewhere = world_.dir() / "elsewhere";
    // An absolute template sends the file outside out_dir, which must stay empty. Deleting the
    // job's files then has to reach that other folder.
    world_.use_output_template((elsewhere / "%(id)s.%(ext)s").string());
    Job job = world_.claim(server_.url("/clip.mp4"));
    ASSERT_TRUE(world_.run(job));
    Job row = world_.read(job.id);
    ASSERT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
    EXPECT_TRUE(files_in(world_.out_dir()).empty());
    ASSERT_EQ(row.files.outputs.size(), 1u);
    EXPECT_EQ(row.files.outputs[0].path, (std::filesystem::canonical(elsewhere) / "clip.mp4").string());

    delete_files(row);
    EXPECT_TRUE(files_in(elsewhere).empty());
}

// The same video through other link texts (a tracking parameter, a fragment)
// completes on the file the first job made, and each job records it: the file
// stays until the last of them removes it.
TEST_F(RealEngine, TheSameVideoThroughAnotherLinkCompletesOnItsFile) {
    Job first = completed(world_.claim(server_.url("/dir/3000/clip.mp4")));
    ASSERT_TRUE(first.output_path);
    const std::string source = fetch("/dir/3000/clip.mp4");
    std::vector<Job> again;
    // A click-tracking query, a fragment, and two tracking parameters together: each of these must
    // resolve to the first job's file rather than start a second download.
    for (const char* link : {"/dir/3000/clip.mp4?fbclid=30", "/dir/3000/clip.mp4#x",
                             "/dir/3000/clip.mp4?utm_source=x&gclid=1"}) {
        SCOPED_TRACE(link);
        Job row = completed(world_.claim(server_.url(link)));
        EXPECT_EQ(row.output_path, first.output_path);
        EXPECT_EQ(row.files.video, first.files.video);
        again.push_back(row);
    }
    // The first file still holds the source's exact bytes, so no later run rewrote it.
    EXPECT_EQ(read_file(*first.output_path), source);
    EXPECT_EQ(files_in(world_.out_dir()).size(), 1u);

    // Removed by hand, then asked for again: downloaded again, not failed.
    std::filesystem::remove(*first.output_path);
    // A fresh link variant finds the recorded file gone. It downloads to the same path instead of
    // failing.
    Job renewed = completed(world_.claim(server_.url("/dir/3000/clip.mp4?from=share")));
    EXPECT_EQ(renewed.output_path, first.output_path);
    EXPECT_EQ(read_file(*renewed.output_path), source);

    // Removing jobs one by one leaves the file to the last one that records it.
    for (const Job& job : again) {
        remove_row(job);
        delete_files(job);
        EXPECT_TRUE(std::filesystem::exists(*first.output_path));
    }
    remove_row(first);
    delete_files(first);
    EXPECT_TRUE(std::filesystem::exists(*first.output_path)) << "the renewed file is the last job's";
    remove_row(renewed);
    delete_files(renewed);
    EXPECT_FALSE(std::filesystem::exists(*first.output_path));
}

// Two videos that come out under one name (a direct file's name is its id)
// get a file each, one after the other, whatever the template.
TEST_F(RealEngine, TwoVideosUnderOneNameGetAFileEach) {
    // The same checks run under two templates. Each pass clears the folder at its end so that
    // numbering starts over.
    for (const char* output_template : {"", "same.%(ext)s"}) {
        SCOPED_TRACE(output_template);
        world_.use_output_template(output_template);
        Job first = completed(world_.claim(server_.url("/dir/3000/trailer.mp4")));
        Job second = completed(world_.claim(server_.url("/dir/5000/trailer.mp4")));
        ASSERT_TRUE(first.output_path && second.output_path);
        EXPECT_NE(*first.output_path, *second.output_path);
        // A second video whose name would clash gets a " (2)" suffix, which is also recorded as
        // its name_number.
        EXPECT_TRUE(second.output_path->ends_with(" (2).mp4")) << *second.output_path;
        EXPECT_EQ(read_file(*first.output_path), fetch("/dir/3000/trailer.mp4"));
        EXPECT_EQ(read_file(*second.output_path), fetch("/dir/5000/trailer.mp4"));
        EXPECT_EQ(second.files.name_number, 2u);

        // A third one takes the next number; the first one again keeps its own file.
        Job third = completed(world_.claim(server_.url("/dir/7000/trailer.mp4")));
        EXPECT_TRUE(third.output_path->ends_with(" (3).mp4")) << *third.output_path;
        EXPECT_EQ(read_file(*third.output_path), fetch("/dir/7000/trailer.mp4"));
        // The first video, reached through a tracking link, reuses its own file instead of taking
        // number 4.
        Job first_again = completed(world_.claim(server_.url("/dir/3000/trailer.mp4?utm_source=1")));
        EXPECT_EQ(first_again.output_path, first.output_path);

        for (const auto& file : files_in(world_.out_dir())) std::filesystem::remove(file);
    }
}

// Two runs never write one file at once: the same video through two links
// waits for the first run and completes on its file; another video under the
// same name gets a file of its own.
TEST_F(RealEngine, TwoRunsAtOnceNeverWriteOneFile) {
    // same_file holds the expected outcome: one shared file when both links are the same video,
    // two files when different videos clash on one name.
    struct Pair {
        const char* label;
        std::string first;
        std::string second;
        bool same_file;
    };
    const Pair pairs[] = {
        {"one video, two links", "/slow/400000/dir/900000/clip.mp4",
         "/slow/400000/dir/900000/clip.mp4?utm_source=30", true},
        {"two videos, one name", "/slow/400000/dir/900000/trailer.mp4", "/slow/400000/dir/700000/trailer.mp4",
         false},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.label);
        Job first = world_.claim(server_.url(pair.first));
        Job second = world_.claim(server_.url(pair.second));
        // Both runs capture `first` and `second` by reference; both get() calls finish before the
        // loop iteration ends, so those references stay valid.
        auto first_run = std::async(std::launch::async, [&] { return world_.run(first); });
        auto second_run = std::async(std::launch::async, [&] { return world_.run(second); });
        EXPECT_TRUE(first_run.get());
        EXPECT_TRUE(second_run.get());
        Job a = world_.read(first.id);
        Job b = world_.read(second.id);
        ASSERT_EQ(a.status, JobStatus::Completed) << (a.error ? a.error->message : "");
        ASSERT_EQ(b.status, JobStatus::Completed) << (b.error ? b.error->message : "");
        EXPECT_EQ(*a.output_path == *b.output_path, pair.same_file);
        // For example, "/slow/400000/dir/900000/clip.mp4?utm_source=30" becomes
        // "/dir/900000/clip.mp4", which is fetched directly as the expected bytes.
        auto source_of = [](const std::string& path) {
            std::string plain = path.substr(path.find("/dir/"));
            return plain.substr(0, plain.find('?'));
        };
        EXPECT_EQ(read_file(*a.output_path), fetch(source_of(pair.first)));
        EXPECT_EQ(read_file(*b.output_path), fetch(source_of(pair.second)));
    }
}

// A merge cancelled while its second stream downloads leaves the finished
// first stream and the second one's partial file: 删文件 takes both.
TEST_F(RealEngine, ACancelledMergeLeavesNothingOnceItsFilesAreDeleted) {
    Job job = world_.claim(server_.url("/slow/40000/manifest.mpd"), "custom:video-240p+audio-96k");
    // The control is shared with the run so that the test can cancel it from this thread.
    auto control = std::make_shared<JobControl>();
    auto run = std::async(std::launch::async, [&] { return world_.run(job, control); });
    // Both streams are recorded and on the disk, the second one as its partial file.
    EXPECT_TRUE(eventually([&] {
        const auto downloads = world_.read(job.id).files.downloads;
        // A stream counts as started if its recorded path exists either as itself or as its
        // ".part" file.
        return downloads.size() >= 2 && std::all_of(downloads.begin(), downloads.end(), [](const auto& file) {
                   return std::filesystem::exists(file) || std::filesystem::exists(file + ".part");
               });
    })) << "the second stream never started";
    control->cancel();
    // run still reports true after a cancel; the result of the cancel is checked on the row, not
    // here.
    EXPECT_TRUE(run.get());
    Job row = world_.read(job.id);
    ASSERT_EQ(row.files.downloads.size(), 2u) << "the second stream had started";
    EXPECT_FALSE(files_in(world_.out_dir()).empty()) << "a stream and a partial file are left";

    // With the row gone, nothing else holds the finished stream or the partial file, so both are
    // deleted.
    remove_row(row);
    delete_files(row);
    EXPECT_TRUE(files_in(world_.out_dir()).empty());
}

// A file of unknown origin under the name is never taken for the video.
TEST_F(RealEngine, AFileNobodyRecordedIsNeverTakenForTheVideo) {
    // A file that no job records is placed at the name the job would take. The job must take "
    // (2)" and leave the user's bytes untouched.
    test_support::write_file(world_.out_dir() / "clip [clip].mp4", "the user's own file");
    Job row = completed(world_.claim(server_.url("/dir/3000/clip.mp4")));
    EXPECT_EQ(std::filesystem::path(*row.output_path).filename(), "clip [clip] (2).mp4");
    EXPECT_EQ(read_file(*row.output_path), fetch("/dir/3000/clip.mp4"));
    EXPECT_EQ(read_file(world_.out_dir() / "clip [clip].mp4"), "the user's own file");
}

// A direct file's name is its id, of any length: the name still fits.
TEST_F(RealEngine, ALinkWithALongFileNameCompletes) {
    const std::string name(200, 'n');
    Job row = completed(world_.claim(server_.url("/dir/4000/" + name + ".mp4")));
    ASSERT_TRUE(row.output_path);
    auto file_name = std::filesystem::path(*row.output_path).filename().string();
    // ".part-Frag1234.part" is 19 bytes: the final name plus that temporary suffix must still fit
    // in 255 bytes.
    EXPECT_LE(file_name.size() + std::string(".part-Frag1234.part").size(), 255u) << file_name;
    EXPECT_EQ(read_file(*row.output_path), fetch("/dir/4000/" + name + ".mp4"));
}

// Names keep the whole id and extension, stay within 255 bytes and never end
// inside a character, whatever the title holds.
TEST_F(RealEngine, EveryTitleGivesAFileNameOfItsOwn) {
    struct Case {
        std::string title;
        std::string name_before_id;  // what the title becomes in the name
    };
    // The cases sit at the byte limit and just past it. One of limit bytes is kept; one more byte
    // is cut. When a 3-byte "长" would end exactly at the limit it is kept, but one byte later it
    // is dropped whole, and so is a 4-byte emoji that would cross the limit.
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
        // Ids t1, t2 and so on, with video sizes 101, 102 and so on, give each case a distinct
        // file to compare against.
        std::string id = "t" + std::to_string(++n);
        Job row = completed(world_.claim(titled_page(c.title, id, 100 + n)));
        // completed has already recorded the failure; skipping avoids dereferencing an empty path.
        if (!row.output_path) continue;
        std::string name = std::filesystem::path(*row.output_path).filename().string();
        EXPECT_EQ(name, c.name_before_id + " [" + id + "].mp4") << c.title;
        EXPECT_LE(name.size(), 255u) << c.title;
        // replace_invalid_utf8 changing nothing shows that no cut landed inside a multi-byte
        // sequence.
        EXPECT_EQ(replace_invalid_utf8(name), name) << "cut inside a character: " << c.title;
        EXPECT_EQ(read_file(*row.output_path), fetch(fmt::format("/sized/{}.mp4", 100 + n))) << c.title;
    }
}

TEST_F(RealEngine, TwoLongTitlesThatDifferOnlyAtTheEndGetTwoFiles) {
    // Two titles that share 68 characters and differ only in their last character must still give
    // two distinct files, each with its own bytes.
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
    // The length check guards the test's premise: a literal that changed length would test
    // something else.
    ASSERT_EQ(title.size(), 60u);
    Job row = completed(world_.claim(titled_page(title, "sections"), "best", {.sections = "*0-2,*3-5"}));
    auto files = files_in(world_.out_dir());
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        // Both section files keep the full title and id, followed by a further bracketed part that
        // tells the sections apart.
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
    // The start of the title and the id suffix both survive; only the middle of the run of "长" is
    // cut to fit.
    EXPECT_TRUE(name.starts_with("第1.5话 长")) << name;
    EXPECT_TRUE(name.ends_with(" [cjk].mp4")) << name;
    EXPECT_EQ(read_file(*row.output_path), fetch("/sized/4000.mp4"));
}

TEST_F(RealEngine, ErrorsAreClassified) {
    struct Case {
        std::string url;
        const char* code;
    };
    // The refusing port is held for the whole test so that the network case meets a closed
    // connection.
    const test_support::RefusingPort refusing;
    const Case cases[] = {
        {server_.url("/status/404/gone.mp4"), "http_404"},
        {"http://127.0.0.1:" + std::to_string(refusing.port()) + "/clip.mp4", "network"},
        {server_.url("/nomedia.html"), "unsupported_url"},
    };
    for (const auto& c : cases) {
        Job job = world_.claim(c.url);
        ASSERT_TRUE(world_.run(job));
        Job row = world_.read(job.id);
        EXPECT_EQ(row.status, JobStatus::Failed) << c.url;
        ASSERT_TRUE(row.error) << c.url;
        EXPECT_EQ(row.error->code, c.code) << row.error->detail.value_or("");
        // Each failure's detail ends with the exit-code text, carrying yt-dlp's exit status of 1.
        EXPECT_TRUE(row.error->detail->ends_with("退出码：1")) << *row.error->detail;
        // The failure line closes the log, its detail (several lines) after it.
        std::string failure =
            "\nFAILED: " + row.error->message + " (" + c.code + ")\n" + *row.error->detail + "\n";
        EXPECT_TRUE(world_.log_of(job.id).ends_with(failure)) << world_.log_of(job.id);
    }
    // Each of the three failures raised exactly one notification.
    EXPECT_EQ(world_.app().notifications().size(), 3u);
    EXPECT_EQ(world_.app().notifications()[0].first, "下载失败");
}

TEST_F(RealEngine, TheArchiveSkipsASecondDownload) {
    // The archive file is removed before and after, so this test starts without an archive record
    // and leaves none for later tests.
    std::filesystem::remove(world_.archive_file());
    Job first = world_.claim(server_.url("/item1.mp4"), "best", {.archive = true});
    ASSERT_TRUE(world_.run(first));
    ASSERT_EQ(world_.read(first.id).status, JobStatus::Completed);

    Job second = world_.claim(server_.url("/item1.mp4"), "best", {.archive = true});
    ASSERT_TRUE(world_.run(second));
    Job row = world_.read(second.id);
    EXPECT_EQ(row.status, JobStatus::Completed);
    // A skipped job still counts as completed, but with no output path and default progress; its
    // log and its notification both name the skip.
    EXPECT_EQ(row.stage, "已跳过（归档中已存在）");
    EXPECT_EQ(row.output_path, std::nullopt);
    EXPECT_EQ(row.progress, JobProgress{});
    EXPECT_EQ(world_.log_lines(second.id).back(), "SKIPPED: 已跳过（归档中已存在）");
    EXPECT_EQ(world_.app().notifications().back().first, "下载已跳过");
    std::filesystem::remove(world_.archive_file());
}

}  // namespace
}  // namespace vexa
