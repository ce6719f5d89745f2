// Whose is a file: what the program knows of the files it wrote, with both
// Debian's yt-dlp and a current one, against the local media site.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/http/http_client.h"
#include "services/jobs/file_holders.h"
#include "services/jobs/job_files.h"
#include "services/jobs/known_files.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "support/media_server.h"
#include "support/real_engines.h"
#include "support/runner_world.h"
#include "support/scoped_env.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using test_support::files_in;
using test_support::kEngines;
using test_support::MediaServer;
using test_support::read_file;
using test_support::RunnerWorld;

class FileKnowledge : public test_support::RealEngineJobs {
  protected:
    // The job's row goes, its files stay (删除记录, or 清除全部历史 without files).
    void remove_row(const Job& job) {
        auto removed = world_.runtime().block_on(world_.db().run(
            [](Connection& c, std::string id) { return c.execute("DELETE FROM jobs WHERE id = ?", {id}); },
            job.id));
        ASSERT_TRUE(removed);
    }

    // A download cancelled halfway, its job removed without its files: the
    // job's row as it was last.
    Job cancelled_halfway(const std::string& path, const DownloadOptions& options = {}) {
        Job cancelled = cancelled_in_list(path, options);
        remove_row(cancelled);
        return cancelled;
    }

    // A download cancelled halfway, its job left in the list.
    Job cancelled_in_list(const std::string& path, const DownloadOptions& options = {}) {
        return cancel_halfway(path, "best", options);
    }

    // 删文件 after the row went: the job's files, and what is known of them.
    void delete_files(const Job& job) {
        auto others = world_.runtime().block_on(find_file_holders(world_.db(), files_query(job)));
        ASSERT_TRUE(others);
        auto report = delete_job_files(job, *others, world_.queue().file_reservations());
        EXPECT_TRUE(report.kept.empty()) << report.kept.front();
        ASSERT_TRUE(
            world_.runtime().block_on(forget_known(world_.db(), report.gone_files, report.gone_downloads)));
    }
};

// Two pages of one name in two folders, one title, each with its own video:
// yt-dlp gives both videos one id ("page-1"). Each gets its own file.
TEST_P(FileKnowledge, PagesOfOneNameInTwoFoldersAreTwoVideos) {
    Job first = completed("/embed/3000/page.html");
    Job second = completed("/embed/5000/page.html");
    ASSERT_TRUE(first.output_path && second.output_path);
    EXPECT_NE(*first.output_path, *second.output_path);
    EXPECT_EQ(read_file(*first.output_path), fetch("/dir/3000/track.mp4"));
    EXPECT_EQ(read_file(*second.output_path), fetch("/dir/5000/track.mp4"));
    EXPECT_NE(first.files.video, second.files.video);

    // The first page again (a tracking parameter) completes on its own file.
    Job again = completed("/embed/3000/page.html?utm_source=x");
    EXPECT_EQ(again.output_path, first.output_path);
    EXPECT_EQ(files_in(world_.out_dir()).size(), 2u);
}

// After the history is cleared with the files kept, the same video again
// completes on its file; once the file is deleted, or another file stands in
// its place, it no longer counts as the video's.
TEST_P(FileKnowledge, TheSameVideoCompletesOnItsFileAfterItsJobIsGone) {
    Job first = completed("/dir/3000/clip.mp4");
    remove_row(first);
    Job second = completed("/dir/3000/clip.mp4?utm_source=1");
    EXPECT_EQ(second.output_path, first.output_path);
    EXPECT_EQ(world_.log_of(second.id).find("文件名已被另一个视频使用"), std::string::npos)
        << world_.log_of(second.id);
    EXPECT_EQ(second.files.name_number, 0u);
    EXPECT_EQ(files_in(world_.out_dir()).size(), 1u);
    EXPECT_EQ(read_file(*second.output_path), fetch("/dir/3000/clip.mp4"));

    // Removed with its file: what was known of it goes too.
    remove_row(second);
    delete_files(second);
    EXPECT_TRUE(files_in(world_.out_dir()).empty());
    auto known = world_.runtime().block_on(known_name(world_.db(), second.files.outputs.at(0).path,
                                                      name_prefix(second.files.outputs.at(0).path)));
    ASSERT_TRUE(known);
    EXPECT_FALSE(known->file);
    EXPECT_TRUE(known->downloads.empty());

    // Downloaded again, its job gone, then the file replaced by the user's own:
    // that one is never taken for the video.
    Job third = completed("/dir/3000/clip.mp4");
    remove_row(third);
    fs::remove(*third.output_path);
    test_support::write_file(*third.output_path, "the user's own file");
    Job fourth = completed("/dir/3000/clip.mp4");
    EXPECT_TRUE(fourth.output_path->ends_with(" (2).mp4")) << *fourth.output_path;
    EXPECT_EQ(read_file(*third.output_path), "the user's own file");
    EXPECT_EQ(read_file(*fourth.output_path), fetch("/dir/3000/clip.mp4"));
}

// A download cancelled halfway, its job removed without its files: the same
// video again resumes its partial file rather than take a numbered name.
TEST_P(FileKnowledge, APartialFileOfARemovedJobIsResumedByItsVideo) {
    Job cancelled = cancelled_halfway("/slow/100000/dir/600000/clip.mp4");
    ASSERT_EQ(cancelled.files.downloads.size(), 1u);
    ASSERT_TRUE(fs::exists(cancelled.files.downloads[0] + ".part"));

    Job again = completed("/slow/100000/dir/600000/clip.mp4?utm_source=1");
    ASSERT_TRUE(again.output_path);
    EXPECT_EQ(fs::path(*again.output_path).filename(), fs::path(cancelled.files.downloads[0]).filename());
    EXPECT_EQ(again.files.name_number, 0u);
    EXPECT_EQ(read_file(*again.output_path), fetch("/dir/600000/clip.mp4"));
    EXPECT_EQ(files_in(world_.out_dir()).size(), 1u);
}

// Job A's file is deleted by hand; job B, another video of the same name,
// downloads into that name and is cancelled halfway. 删文件 of A leaves B's
// partial file, whether B is still in the list or not, and B resumes it;
// 删文件 of B takes it.
TEST_P(FileKnowledge, DeletingAJobsFilesLeavesAnotherVideosPartialFileUnderItsName) {
    Job first = completed("/dir/3000/trailer.mp4");
    ASSERT_TRUE(first.output_path);
    fs::remove(*first.output_path);

    Job second = cancelled_in_list("/slow/100000/dir/600000/trailer.mp4");
    ASSERT_EQ(second.files.downloads.size(), 1u);
    ASSERT_EQ(second.files.downloads[0], first.files.outputs.at(0).path) << "one name, two videos";
    const std::string part = second.files.downloads[0] + ".part";
    ASSERT_TRUE(fs::exists(part));
    const auto size = fs::file_size(part);

    remove_row(first);
    delete_files(first);
    EXPECT_TRUE(fs::exists(part)) << "while B is in the list";
    remove_row(second);
    delete_files(first);
    ASSERT_TRUE(fs::exists(part)) << "once B's row is gone too";
    EXPECT_EQ(fs::file_size(part), size);

    // B's partial file is still known as B's: the same video resumes it.
    Job again = completed("/slow/100000/dir/600000/trailer.mp4");
    ASSERT_TRUE(again.output_path);
    EXPECT_EQ(*again.output_path, second.files.downloads[0]);
    EXPECT_EQ(read_file(*again.output_path), fetch("/dir/600000/trailer.mp4"));
    EXPECT_EQ(files_in(world_.out_dir()).size(), 1u);
}

// A job's own partial file, as its run recorded it, goes with 删文件.
TEST_P(FileKnowledge, DeletingACancelledJobsFilesTakesItsOwnPartialFile) {
    Job cancelled = cancelled_halfway("/slow/100000/dir/600000/clip.mp4");
    ASSERT_EQ(cancelled.files.downloads.size(), 1u);
    ASSERT_TRUE(fs::exists(cancelled.files.downloads[0] + ".part"));
    ASSERT_NE(cancelled.files.partial(cancelled.files.downloads[0] + ".part"), nullptr);
    delete_files(cancelled);
    EXPECT_TRUE(files_in(world_.out_dir()).empty());
}

// The same with subtitles: yt-dlp wrote them before the download, and the
// job knows them as its video's, so the partial file is resumed beside them.
TEST_P(FileKnowledge, APartialFileIsResumedBesideItsOwnSubtitles) {
    DownloadOptions options;
    options.write_subs = true;
    options.sub_langs = "en";
    Job cancelled = cancelled_halfway("/subs/900000/0/Resumed/r.html", options);
    // yt-dlp downloads the subtitles too, before the video.
    ASSERT_FALSE(cancelled.files.downloads.empty());
    const std::string download = cancelled.files.downloads.back();
    ASSERT_TRUE(fs::exists(download + ".part")) << download;
    ASSERT_TRUE(fs::exists(fs::path(download).replace_extension(".en.vtt")));

    Job again = completed("/subs/900000/0/Resumed/r.html", options);
    ASSERT_TRUE(again.output_path);
    EXPECT_EQ(*again.output_path, download);
    EXPECT_EQ(again.files.name_number, 0u);
    EXPECT_EQ(files_in(world_.out_dir()).size(), 2u);
}

// A chmod, a touch, an attribute, a rename away and back and an appended byte
// leave the job's file its own: the same video completes on it, and 删文件
// takes it.
TEST_P(FileKnowledge, AFileChangedButNotReplacedStaysTheJobs) {
    Job first = completed("/dir/3000/clip.mp4");
    const fs::path file = *first.output_path;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), nullptr, 0), 0);
    (void)::setxattr(file.c_str(), "user.vexa.test", "1", 1, 0);
    fs::rename(file, file.string() + ".away");
    fs::rename(file.string() + ".away", file);
    std::ofstream(file, std::ios::app) << 'x';

    Job second = completed("/dir/3000/clip.mp4?fbclid=5");
    EXPECT_EQ(second.output_path, first.output_path);
    EXPECT_EQ(files_in(world_.out_dir()).size(), 1u);

    remove_row(second);
    delete_files(second);
    remove_row(first);
    delete_files(first);
    EXPECT_TRUE(files_in(world_.out_dir()).empty());
}

// A link over 4 KiB still names its video: the same video through another
// form of it completes on the file.
TEST_P(FileKnowledge, ALinkOverFourKibibytesStillNamesItsVideo) {
    const std::string link = "/dir/3000/clip.mp4?pad=" + std::string(5000, 'p');
    Job first = completed(link);
    ASSERT_TRUE(first.files.video);
    EXPECT_TRUE(first.files.video->starts_with("Generic:sha256:")) << *first.files.video;
    Job second = completed(link + "&utm_source=30");
    EXPECT_EQ(second.files.video, first.files.video);
    EXPECT_EQ(second.output_path, first.output_path);
    EXPECT_EQ(files_in(world_.out_dir()).size(), 1u);
}

// A video's .mp4 deleted by hand, its subtitles and info JSON left behind:
// another video of the same name takes a name of its own, with subtitles of
// its own (yt-dlp keeps subtitles it finds as "already present"), and the
// first video again completes beside its own.
TEST_P(FileKnowledge, ALeftoverSidecarIsNeverAnotherVideos) {
    DownloadOptions options;
    options.write_subs = true;
    options.sub_langs = "en";
    options.write_info_json = true;
    // Two pages of one name and one title: two videos named "Same [a-1]".
    Job first = completed("/subs/3000/0/Same/a.html", options);
    ASSERT_TRUE(first.output_path);
    const fs::path video = *first.output_path;
    const std::string stem = (video.parent_path() / video.stem()).string();
    ASSERT_NE(read_file(stem + ".en.vtt").find("video 3000"), std::string::npos);
    fs::remove(video);

    Job second = completed("/subs/5000/0/Same/a.html", options);
    ASSERT_TRUE(second.output_path);
    EXPECT_NE(*second.output_path, video.string());
    EXPECT_TRUE(read_file(*second.output_path) == fetch("/sized/5000.mp4")) << "the second video's own media";
    const fs::path second_video = *second.output_path;
    const std::string second_stem = (second_video.parent_path() / second_video.stem()).string();
    EXPECT_NE(read_file(second_stem + ".en.vtt").find("video 5000"), std::string::npos)
        << read_file(second_stem + ".en.vtt");
    EXPECT_NE(read_file(second_stem + ".info.json").find("/subs/5000/"), std::string::npos);
    EXPECT_NE(read_file(stem + ".en.vtt").find("video 3000"), std::string::npos)
        << "the first's stay its own";
    EXPECT_NE(read_file(stem + ".info.json").find("/subs/3000/"), std::string::npos);

    // The first video again, its job gone too: its sidecars are known as its own.
    remove_row(first);
    Job again = completed("/subs/3000/0/Same/a.html?utm_source=1", options);
    EXPECT_EQ(again.output_path, video.string());
    EXPECT_EQ(again.files.name_number, 0u);
    EXPECT_TRUE(read_file(video) == fetch("/sized/3000.mp4")) << "the first video's own media";
    EXPECT_NE(read_file(stem + ".en.vtt").find("video 3000"), std::string::npos);
    EXPECT_EQ(files_in(world_.out_dir()).size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, FileKnowledge, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
