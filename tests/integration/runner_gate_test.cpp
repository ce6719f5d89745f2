// The output gate with real yt-dlp against the local media site: the yt-dlp
// that VEXA_YTDLP names, else Debian's (CTest runs these cases once with each,
// see CMakeLists.txt).
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

// Option records name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "infrastructure/engine/download_args.h"
#include "infrastructure/engine/engine_features.h"
#include "infrastructure/engine/output_line.h"
#include "infrastructure/process/child_process.h"
#include "infrastructure/process/line_reader.h"
#include "infrastructure/tools/find_tools.h"
#include "services/queue/job_control.h"
#include "support/media_server.h"
#include "support/runner_world.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::MediaServer;
using test_support::read_file;
using test_support::RunnerWorld;

std::vector<fs::path> files_under(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Waits up to `limit` for `done`; answers whether it came.
template <class Done>
bool wait_until(Done done, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class OutputGate : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* engine = std::getenv("VEXA_YTDLP");
        std::cout << "yt-dlp: " << (engine ? engine : "the first in PATH") << "\n";
    }

    Job completed(const Job& job) {
        Job row = world_.read(job.id);
        EXPECT_EQ(row.status, JobStatus::Completed)
            << job.url << ": "
            << (row.error ? row.error->message + " " + row.error->detail.value_or("") : "");
        return row;
    }

    // A claimed job that writes into `folder`.
    Job claim_into(const std::string& url, const fs::path& folder, const DownloadOptions& options = {}) {
        Job job = world_.claim(url, "best", options);
        auto moved = world_.runtime().block_on(world_.db().run(
            [](Connection& c, std::string id, std::string dir) {
                return c.execute("UPDATE jobs SET output_dir = ? WHERE id = ?", {dir, id});
            },
            job.id, folder.string()));
        EXPECT_TRUE(moved);
        return world_.read(job.id);
    }

    // Runs two jobs at once; a run still going after `limit` is cancelled
    // and counts as hung. `between` runs once the first has started.
    std::pair<bool, bool> run_both(Job& a, Job& b, std::chrono::seconds limit,
                                   const std::function<void()>& between = {},
                                   std::shared_ptr<JobControl> control_a = std::make_shared<JobControl>()) {
        auto control_b = std::make_shared<JobControl>();
        auto run_a = std::async(std::launch::async, [&] { return world_.run(a, control_a); });
        if (between) between();
        auto run_b = std::async(std::launch::async, [&] { return world_.run(b, control_b); });
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const bool a_ended = run_a.wait_until(deadline) == std::future_status::ready;
        const bool b_ended = run_b.wait_until(deadline) == std::future_status::ready;
        for (auto* control : {control_a.get(), control_b.get()}) {
            control->cancel();
            control->kill_process();
        }
        (void)run_a.get();
        (void)run_b.get();
        return {a_ended, b_ended};
    }

    MediaServer server_;
    RunnerWorld world_;
};

// Two videos named alike at once: each finished file has its own subtitles
// and info JSON beside it. The first job is slow at its subtitles, which yt-dlp
// writes before the file: when the gate stood after them, the second job
// wrote its subtitles under the same name meanwhile, passed the gate first,
// and kept the first job's subtitles beside its own video.
TEST_F(OutputGate, SidecarsOfTwoVideosNamedAlikeNeverMix) {
    world_.use_output_template("same.%(ext)s");
    const DownloadOptions options{.write_subs = true, .sub_langs = "en", .write_info_json = true};
    Job slow = world_.claim(server_.url("/subs/600000/12/Same/a.html"), "best", options);
    Job fast = world_.claim(server_.url("/subs/700000/0/Same/b.html"), "best", options);
    auto [slow_ended, fast_ended] = run_both(slow, fast, 120s, [&] {
        // The second job starts once the first one writes its subtitles.
        EXPECT_TRUE(wait_until(
            [&] {
                for (const auto& file : files_under(world_.out_dir()))
                    if (file.string().find(".en.vtt") != std::string::npos) return true;
                return false;
            },
            60s));
    });
    ASSERT_TRUE(slow_ended && fast_ended);
    Job a = completed(slow);
    Job b = completed(fast);
    ASSERT_TRUE(a.output_path && b.output_path);
    EXPECT_NE(*a.output_path, *b.output_path);
    for (const Job& job : {a, b}) {
        fs::path video = *job.output_path;
        const auto size = fs::file_size(video);
        SCOPED_TRACE(video.string());
        fs::path stem = video.parent_path() / video.stem();
        EXPECT_EQ(
            read_file(stem.string() + ".en.vtt").find(fmt::format("video {}", size)) != std::string::npos,
            true)
            << read_file(stem.string() + ".en.vtt");
        auto info = nlohmann::json::parse(read_file(stem.string() + ".info.json"), nullptr, false);
        ASSERT_TRUE(info.is_object());
        EXPECT_EQ(info.value("webpage_url", ""), job.url);
    }
    EXPECT_EQ(files_under(world_.out_dir()).size(), 6u);
}

// yt-dlp writes nothing of a file's turn, its subtitles and info JSON
// included, until the gate of the turn is answered; each section is a turn.
TEST_F(OutputGate, NothingOfATurnIsWrittenBeforeTheGateIsAnswered) {
    FoundTools tools = world_.runtime().block_on(find_tools(world_.runtime().blocking(BlockingKind::download),
                                                            std::nullopt, ToolEnvironment::from_process({})));
    ASSERT_TRUE(tools.engine.available && tools.engine.path);
    fs::path folder = world_.dir() / "held";
    fs::path gates = world_.dir() / "gates";
    fs::create_directories(folder);
    fs::create_directories(gates);
    ASSERT_EQ(::mkfifo((gates / "gate-1").c_str(), 0600), 0);

    Job job;
    job.url = server_.url("/subs/0/0/Held/c.html");
    job.preset = "best";
    job.output_dir = folder.string();
    job.options = {.write_subs = true, .sub_langs = "en", .write_info_json = true, .sections = "*0-1,*2-3"};
    EngineRunContext context{.features = engine_features(tools.engine.version), .output_gate = gates};
    auto args =
        build_download_args(job, Settings{}, tools.ffmpeg, ToolStatus{.name = "none"}, std::nullopt, context);
    ASSERT_TRUE(args);
    UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ProcessLaunch launch{.program = *tools.engine.path, .args = *args, .working_directory = folder_fd.get()};
    auto child = spawn_process(launch);
    ASSERT_TRUE(child) << child.error().detail.value_or(child.error().message);

    LineReader lines(child->take_stdout());
    std::vector<UniqueFd> answered;
    for (std::uint32_t turn = 1; turn <= 2; ++turn) {
        std::optional<VideoLine> video;
        while (!video) {
            auto line = lines.next_line();
            if (!line || !*line) {
                LineReader errors(child->take_stderr());
                std::string text;
                while (auto error = errors.next_line()) {
                    if (!*error) break;
                    text += **error + "\n";
                }
                FAIL() << "turn " << turn << ": " << text;
            }
            auto parsed = parse_output_line(**line);
            if (auto* found = std::get_if<VideoLine>(&parsed.kind)) video = *found;
        }
        EXPECT_EQ(video->turn, turn);
        EXPECT_EQ(video->path.find('/'), std::string::npos) << video->path << ": named within the folder";
        std::this_thread::sleep_for(3s);
        // Each finished turn left its file, subtitles and info JSON.
        EXPECT_EQ(files_under(folder).size(), (turn - 1) * 3)
            << "turn " << turn << " wrote before the answer";
        ASSERT_EQ(::mkfifo((gates / fmt::format("gate-{}", turn + 1)).c_str(), 0600), 0);
        answered.emplace_back(::open((gates / fmt::format("gate-{}", turn)).c_str(), O_RDWR | O_NONBLOCK));
        ASSERT_TRUE(answered.back());
    }
    while (auto line = lines.next_line()) {
        if (!*line) break;
    }
    auto exit = child->wait();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->success());
    EXPECT_EQ(files_under(folder).size(), 6u);
}

// One video through two links, its sections in opposite orders, at once:
// each job writes its first section while the other writes the other one,
// then comes to the section the other job has (or is still) writing. A job
// used to hold its names to the end of its run while it waited at the next
// one, so the two waited for each other for ever.
TEST_F(OutputGate, SectionsInOppositeOrdersOfOneVideoBothComplete) {
    Job forward = world_.claim(server_.url("/slow/60000/clip.mp4"), "best", {.sections = "*0-2,*3-5"});
    Job backward =
        world_.claim(server_.url("/slow/60000/clip.mp4?utm_source=x"), "best", {.sections = "*3-5,*0-2"});
    auto [forward_ended, backward_ended] = run_both(forward, backward, 150s);
    EXPECT_TRUE(forward_ended) << "the first job hung";
    EXPECT_TRUE(backward_ended) << "the second job hung";
    ASSERT_TRUE(forward_ended && backward_ended);
    Job a = completed(forward);
    Job b = completed(backward);
    EXPECT_EQ(a.files.outputs.size(), 2u);
    EXPECT_EQ(b.files.outputs.size(), 2u);
    EXPECT_EQ(files_under(world_.out_dir()).size(), 2u) << "one file per section";
}

// A chosen folder gets the file whatever its name: yt-dlp's
// "--windows-filenames" used to rewrite ":" "?" "|" and the like, and a
// trailing space or dot, in the folder's own name too, so three folders
// became one and the later jobs completed on the first job's file.
TEST_F(OutputGate, AFolderGetsTheFileWhateverItsName) {
    const char* names[] = {"fold:er",    "fold?er",      "fold|er",       "Season 1: pilot",
                           "a*b<c>d\"e", "ends in dot.", "ends in space "};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        fs::path folder = world_.out_dir() / name / "inner:part";
        Job job = claim_into(server_.url("/dir/3000/clip.mp4"), folder);
        ASSERT_TRUE(world_.run(job));
        Job row = completed(job);
        ASSERT_TRUE(row.output_path);
        EXPECT_EQ(fs::path(*row.output_path).parent_path(), folder);
        EXPECT_TRUE(fs::is_regular_file(*row.output_path));
        EXPECT_EQ(files_under(folder).size(), 1u);
    }
    EXPECT_EQ(files_under(world_.out_dir()).size(), std::size(names)) << "one file in each folder";
}

// While a job waits at the gate for another job writing the same video, it
// shows that it downloads, and says so in its log; the current yt-dlp used to
// report the wait as post-processing (后处理中).
TEST_F(OutputGate, AJobWaitingForTheSameVideoShowsItDownloads) {
    Job writer = world_.claim(server_.url("/slow/50000/dir/900000/clip.mp4"));
    Job waiter = world_.claim(server_.url("/slow/50000/dir/900000/clip.mp4?utm_source=1"));
    auto last_stage_of_waiter = [&] {
        std::string stage;
        for (const auto& e : world_.app().emitted())
            if (e.event == "job:updated" && e.payload["id"] == waiter.id && e.payload["stage"].is_string())
                stage = e.payload["stage"].get<std::string>();
        return stage;
    };
    const std::string waiting_line = "另一个任务正在下载同一视频的这个文件，等它写完";
    std::string stage_while_waiting;
    std::atomic<bool> logged = false;
    std::future<void> sampler;
    auto writer_control = std::make_shared<JobControl>();
    auto [writer_ended, waiter_ended] = run_both(
        writer, waiter, 240s,
        [&] {
            ASSERT_TRUE(wait_until([&] { return !world_.read(writer.id).files.downloads.empty(); }, 60s));
            // The writer holds its file and stops until the waiter waits at
            // the gate for it, however long a loaded machine takes to bring
            // the waiter there: a writer done first leaves nothing to wait for.
            const auto group = writer_control->recorded_process();
            ASSERT_TRUE(group);
            ASSERT_EQ(::kill(-*group, SIGSTOP), 0);
            sampler = std::async(std::launch::async, [&, group] {
                logged = wait_until(
                    [&] { return world_.log_of(waiter.id).find(waiting_line) != std::string::npos; }, 120s);
                stage_while_waiting = last_stage_of_waiter();
                ::kill(-*group, SIGCONT);
            });
        },
        writer_control);
    if (sampler.valid()) sampler.get();
    ASSERT_TRUE(writer_ended && waiter_ended);
    EXPECT_TRUE(logged);
    EXPECT_EQ(stage_while_waiting, "下载中");
    Job a = completed(writer);
    Job b = completed(waiter);
    EXPECT_EQ(a.output_path, b.output_path);
}

}  // namespace
}  // namespace vexa
