// A job completes only on a file that holds what it asked for: the video its
// link's query chooses, in the streams it asked for, at a path the program
// can read. With both Debian's yt-dlp and a current one, against the local
// media site.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/http/http_client.h"
#include "infrastructure/process/run_and_capture.h"
#include "services/queue/job_control.h"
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

// The height of a file's first video stream, as ffprobe reads it.
std::string height_of(const fs::path& file) {
    ProcessLaunch launch;
    launch.program = test_support::program_in_path("ffprobe");
    launch.args = {"-v",  "error",   "-select_streams", "v:0", "-show_entries", "stream=height",
                   "-of", "csv=p=0", file.string()};
    auto out = run_and_capture(launch, std::chrono::seconds(30));
    if (!out) return "";
    std::string text = out->stdout_bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

class FileContent : public test_support::RealEngineJobs {
  protected:
    // A download cancelled halfway: the job's row as it was last.
    Job cancelled_halfway(const std::string& path, const std::string& preset) {
        return cancel_halfway(path, preset, {});
    }
};

// The server chooses the video by the query's value: one path with "?t=1"
// and "?t=3" is two videos, and each gets a file of its own. Only a tracker
// parameter leaves the video as it is.
TEST_P(FileContent, AQueryValueThatChoosesTheVideoGivesEachVideoItsFile) {
    Job first = completed("/q/v.mp4?t=1");
    Job second = completed("/q/v.mp4?t=3");
    ASSERT_TRUE(first.output_path && second.output_path);
    EXPECT_NE(*first.output_path, *second.output_path);
    EXPECT_NE(first.files.video, second.files.video);
    EXPECT_TRUE(read_file(*first.output_path) == fetch("/q/v.mp4?t=1")) << "the first video's own bytes";
    EXPECT_TRUE(read_file(*second.output_path) == fetch("/q/v.mp4?t=3")) << "the second video's own bytes";

    for (const char* link : {"/q/v.mp4?start=3", "/q/v.mp4?from=3", "/q/v.mp4?ref=3"}) {
        SCOPED_TRACE(link);
        Job other = completed(link);
        ASSERT_TRUE(other.output_path);
        EXPECT_TRUE(read_file(*other.output_path) == fetch(link)) << "its own video";
        EXPECT_NE(other.output_path, first.output_path);
    }

    // The same video with a campaign tag completes on its file.
    Job again = completed("/q/v.mp4?t=3&utm_source=mail&fbclid=x");
    EXPECT_EQ(again.output_path, second.output_path);
    EXPECT_EQ(again.files.video, second.files.video);
    EXPECT_EQ(files_in(world_.out_dir()).size(), 5u);
}

// One video asked for in other streams is other content: it gets its own
// file in the streams it asked for. A preset that comes to the same streams
// completes on the file that holds them.
TEST_P(FileContent, TheSameVideoInOtherStreamsGetsItsOwnFile) {
    Job tall = completed("/dash.mpd", "custom:v360+a64");
    Job small = completed("/dash.mpd", "custom:v180+a64");
    ASSERT_TRUE(tall.output_path && small.output_path);
    EXPECT_NE(*tall.output_path, *small.output_path);
    EXPECT_EQ(height_of(*tall.output_path), "360");
    EXPECT_EQ(height_of(*small.output_path), "180");
    EXPECT_EQ(tall.files.video, small.files.video);
    EXPECT_EQ(tall.files.streams, "v360+a64");
    EXPECT_EQ(small.files.streams, "v180+a64");

    // "best" takes the taller video and the audio: the first job's streams.
    Job best = completed("/dash.mpd", "best");
    EXPECT_EQ(best.output_path, tall.output_path);
    Job small_again = completed("/dash.mpd", "custom:v180+a64");
    EXPECT_EQ(small_again.output_path, small.output_path);
    EXPECT_EQ(height_of(*small.output_path), "180");
    EXPECT_EQ(files_in(world_.out_dir()).size(), 2u);
}

// A partial file of one video's streams is never resumed with others: the
// other streams take a name of their own, and the partial file stays for
// its own streams.
TEST_P(FileContent, APartialFileIsNeverResumedWithOtherStreams) {
    // One address for all three: the same video.
    const std::string manifest = "/slow/30000/dash.mpd";
    Job cancelled = cancelled_halfway(manifest, "custom:v360");
    ASSERT_EQ(cancelled.files.downloads.size(), 1u);
    const std::string partial = cancelled.files.downloads[0] + ".part";
    ASSERT_TRUE(fs::exists(partial)) << partial;

    Job small = completed(manifest, "custom:v180");
    ASSERT_TRUE(small.output_path);
    EXPECT_NE(*small.output_path, cancelled.files.downloads[0]);
    EXPECT_EQ(height_of(*small.output_path), "180");
    EXPECT_TRUE(fs::exists(partial)) << "the other streams' partial file stays";
    EXPECT_EQ(small.files.video, cancelled.files.video);

    Job tall = completed(manifest, "custom:v360");
    ASSERT_TRUE(tall.output_path);
    EXPECT_EQ(*tall.output_path, cancelled.files.downloads[0]) << "resumed in its own streams";
    EXPECT_TRUE(read_file(*tall.output_path) == fetch("/video360.mp4"));
}

// A folder whose files' whole paths would pass what the system takes: the
// job fails before anything is downloaded, saying why, and nothing is
// written there.
TEST_P(FileContent, AFolderTooLongForItsFilesIsRefusedBeforeTheDownload) {
    // A folder of `length` bytes under the test's own, in pieces of at most 200.
    auto folder_of_length = [&](std::size_t length) {
        std::string folder = world_.out_dir().string();
        while (folder.size() + 201 < length) folder += "/" + std::string(200, 'd');
        folder += "/" + std::string(length - folder.size() - 1, 'e');
        return folder;
    };
    const std::string folder = folder_of_length(4085);
    ASSERT_EQ(folder.size(), 4085u);

    Job job = world_.claim(server_.url("/q/v.mp4?t=1"));
    job.output_dir = folder;
    ASSERT_TRUE(world_.run(job));
    Job row = world_.read(job.id);
    EXPECT_EQ(row.status, JobStatus::Failed);
    ASSERT_TRUE(row.error);
    EXPECT_EQ(row.error->code, "invalid_output_dir");
    EXPECT_EQ(row.error->message, "下载目录路径过长，请换一个较短的目录");
    EXPECT_NE(row.error->detail.value_or("").find("4085"), std::string::npos)
        << row.error->detail.value_or("");
    std::error_code error;
    EXPECT_FALSE(fs::exists(world_.out_dir() / std::string(200, 'd'), error)) << "no folder is made";
    EXPECT_TRUE(row.files.empty());

    // A folder with room, and a subfolder of the output template's that
    // leaves none: refused at the gate, before the file is written.
    world_.use_output_template(std::string(200, 's') + "/%(title)s [%(id)s].%(ext)s");
    const std::string roomy = folder_of_length(3700);
    Job deeper = world_.claim(server_.url("/q/v.mp4?t=2"));
    deeper.output_dir = roomy;
    ASSERT_TRUE(world_.run(deeper));
    Job deeper_row = world_.read(deeper.id);
    EXPECT_EQ(deeper_row.status, JobStatus::Failed);
    ASSERT_TRUE(deeper_row.error);
    EXPECT_EQ(deeper_row.error->message, "下载目录路径过长，请换一个较短的目录");
    const std::string subfolder = roomy + "/" + std::string(200, 's');
    EXPECT_FALSE(fs::exists(subfolder, error)) << "the template's folder is not made";
}

INSTANTIATE_TEST_SUITE_P(BothEngines, FileContent, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
