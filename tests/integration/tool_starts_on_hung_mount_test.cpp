// Tools whose interpreter lies on a mount that stops answering (stalling_fs):
// an ordinary script whose first line names a shell there. Starting such a
// tool reads the mount; a start that has not become the tool within the
// start limit is given up, its child killed and reaped, and each caller says
// that the tool did not answer. A cancel ends a download's start at once, and
// its copy of a cookie file on the mount as well.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "commands/download_commands.h"
#include "commands/env_commands.h"
#include "infrastructure/db/database.h"
#include "infrastructure/process/child_process.h"
#include "infrastructure/process/process_error.h"
#include "infrastructure/process/run_and_capture.h"
#include "infrastructure/runtime/runtime.h"
#include "stalling_mount.h"
#include "support/fake_app.h"
#include "support/media_server.h"
#include "support/process_marks.h"
#include "support/real_engines.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;
using test_support::ScopedEnv;
using test_support::StallingMount;
using test_support::TempDir;

// Only keeps a broken build from hanging the suite: far above the start limit.
constexpr auto kAnswerBound = 60s;
// How long the children of a given-up start may take to be gone from /proc.
constexpr auto kGoneBound = 20s;
constexpr const char* kMarkName = "VEXA_HUNG_START_MARK";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A shell on the mount, for scripts to name as their interpreter.
fs::path shell_on(const StallingMount& mount) {
    const fs::path shell = mount.path() / "sh";
    fs::copy_file("/bin/dash", shell, fs::copy_options::overwrite_existing);
    fs::permissions(shell, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return shell;
}

// An ordinary script (on a local folder) run by `interpreter`.
fs::path script(const fs::path& path, const fs::path& interpreter, const std::string& body) {
    fs::create_directories(path.parent_path());
    test_support::write_file(path, "#!" + interpreter.string() + "\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// A mark for this test's children, set in its environment: every child it
// starts from now on carries it.
class ChildMark {
  public:
    explicit ChildMark(const std::string& name)
        : value_(name + "-" + std::to_string(::getpid())), scoped_(kMarkName, value_) {}
    std::vector<pid_t> left() const { return test_support::marked_left_after(kMarkName, value_, kGoneBound); }
    std::optional<pid_t> in_exec(const std::string& part) const {
        return test_support::marked_in_exec(kMarkName, value_, part, kAnswerBound);
    }

  private:
    std::string value_;
    ScopedEnv scoped_;
};

// Whether a thread of this process waits for an answer of a FUSE mount now.
bool a_thread_waits_on_fuse() {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const auto wchan = test_support::read_file(task.path() / "wchan");
        if (wchan == "request_wait_answer") return true;
    }
    return false;
}

bool wait_until(const std::function<bool()>& state, std::chrono::milliseconds bound = kAnswerBound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!state()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// spawn_process itself: tied to the program (under the guard) or not.
class StartOnAHungMount : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!mount_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
        tool_ = script(dir_ / "tools" / "tool", shell_on(mount_), "echo started");
    }

    ProcessLaunch launch_of(const fs::path& program) const {
        return ProcessLaunch{.program = program,
                             .args = {"--marker-arg"},
                             .stdout_mode = OutputMode::capture,
                             .stderr_mode = OutputMode::discard,
                             .die_with_parent = GetParam()};
    }

    TempDir dir_{"vexa-hung-start"};
    StallingMount mount_{dir_ / "share"};
    fs::path tool_;
};

// A child started without the guard has a copy of this process's memory
// until its exec: its command line and environment are this process's. It is
// found as the child of this process that waits in its exec.
TEST_P(StartOnAHungMount, IsGivenUpAtTheLimitAndHoldsNoOtherStart) {
    mount_.hang();
    auto hung = std::async(std::launch::async, [&] { return spawn_process(launch_of(tool_)); });
    const auto waiting = test_support::descendant_in_exec(kAnswerBound);
    ASSERT_TRUE(waiting) << "the tool's start never reached its exec";

    // Meanwhile every other start goes on, tied to the program or not.
    for (const bool tied : {true, false}) {
        ProcessLaunch ordinary{.program = "/bin/echo", .args = {"ok"}, .die_with_parent = tied};
        auto output = run_and_capture(ordinary, kAnswerBound);
        ASSERT_TRUE(output) << output.error().message;
        EXPECT_EQ(output->stdout_bytes, "ok\n");
    }
    const bool given_up = hung.wait_for(kAnswerBound) == std::future_status::ready;
    if (!given_up) mount_.answer();  // lets the start go on, so the case can end
    ASSERT_TRUE(given_up) << "the start was never given up";
    auto started = hung.get();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, kStartUnanswered);
    EXPECT_TRUE(contains(started.error().detail.value_or(""), tool_.string()))
        << started.error().detail.value_or("");
    EXPECT_TRUE(test_support::gone_within(*waiting, kGoneBound)) << "the given-up start is still in /proc";
}

TEST_P(StartOnAHungMount, IsEndedAtOnceByAStop) {
    mount_.hang();
    std::stop_source stop;
    auto hung =
        std::async(std::launch::async, [&] { return spawn_process(launch_of(tool_), stop.get_token()); });
    const auto waiting = test_support::descendant_in_exec(kAnswerBound);
    ASSERT_TRUE(waiting) << "the tool's start never reached its exec";
    stop.request_stop();
    const bool stopped = hung.wait_for(kAnswerBound) == std::future_status::ready;
    if (!stopped) mount_.answer();  // lets the start go on, so the case can end
    ASSERT_TRUE(stopped) << "the stop did not end the start";
    auto started = hung.get();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, kProcessStopped);
    EXPECT_TRUE(test_support::gone_within(*waiting, kGoneBound)) << "the stopped start is still in /proc";
}

INSTANTIATE_TEST_SUITE_P(TiedAndNot, StartOnAHungMount, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "tied" : "untied"; });

// The program's commands, with yt-dlp, ffmpeg and Deno all run by a shell on
// the mount.
class ToolInterpretersOnAHungMount : public ::testing::Test {
  protected:
    using Answer = std::future<CommandResult>;
    using Command = asio::awaitable<CommandResult> (*)(AppHandle&, ordered_json);

    void SetUp() override {
        if (!mount_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
        auto opened = runtime_.block_on(open_database(dir_ / "data" / "vexa-gui.db"));
        ASSERT_TRUE(opened);
        app_.set_app_data_dir(dir_ / "data");
        app_.state().set_db(*opened);
        const fs::path shell = shell_on(mount_);
        engine_ = script(dir_ / "tools" / "yt-dlp", shell, "echo 2099.01.01");
        ffmpeg_ = script(dir_ / "tools" / "ffmpeg", shell, "echo 'ffmpeg version 9.9-fake'");
        deno_ = script(dir_ / "bin" / "deno", shell, "echo 'deno 9.9.9'");
        auto stored = runtime_.block_on(opened->run(
            [](Connection& c, std::string value) {
                return c.execute(
                    "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('ffmpegPath', ?, 1)",
                    {value});
            },
            ordered_json(ffmpeg_.string()).dump()));
        ASSERT_TRUE(stored);
    }

    Answer send(Command command, ordered_json args = ordered_json::object()) {
        return asio::co_spawn(runtime_.executor(), command(app_, std::move(args)), asio::use_future);
    }

    static std::optional<ordered_json> answer_of(Answer& answer) {
        if (answer.wait_for(kAnswerBound) != std::future_status::ready) return std::nullopt;
        CommandResult result = answer.get();
        return result ? *result : result.error().value;
    }

    TempDir dir_{"vexa-hung-interpreter"};
    Runtime runtime_;
    test_support::FakeApp app_{runtime_};
    StallingMount mount_{dir_ / "share"};
    fs::path engine_, ffmpeg_, deno_;
};

TEST_F(ToolInterpretersOnAHungMount, TheStatusBarAProbeAndAnFfmpegCheckSayTheToolsDidNotAnswer) {
    ScopedEnv engine("VEXA_YTDLP", engine_.string());
    // Only the Deno above is found: no other script runtime stands in for it.
    ScopedEnv path("PATH", deno_.parent_path().string());
    ChildMark mark("commands");
    mount_.hang();

    Answer report = send(check_environment_command);
    Answer probe = send(probe_media_command, {{"url", "https://example.org/v"}});
    Answer ffmpeg_check = send(validate_ffmpeg_command, {{"path", ffmpeg_.string()}});

    auto reported = answer_of(report);
    ASSERT_TRUE(reported) << "check_environment waited for the tools' starts";
    const ordered_json& found_engine = (*reported)["engine"];
    EXPECT_FALSE(found_engine.value("available", true)) << *reported;
    EXPECT_EQ(found_engine.value("path", ""), engine_.string()) << *reported;
    EXPECT_TRUE(contains(found_engine.value("error", ""), engine_.string())) << *reported;
    EXPECT_TRUE(contains(found_engine.value("error", ""), "无响应")) << *reported;
    const ordered_json& ffmpeg = (*reported)["ffmpeg"];
    EXPECT_FALSE(ffmpeg.value("available", true)) << *reported;
    EXPECT_EQ(ffmpeg.value("path", ""), ffmpeg_.string()) << *reported;
    EXPECT_TRUE(contains(ffmpeg.value("note", ""), ffmpeg_.string())) << *reported;
    EXPECT_TRUE(contains(ffmpeg.value("note", ""), "无响应")) << *reported;
    const ordered_json& runtime = (*reported)["jsRuntime"];
    EXPECT_FALSE(runtime.value("available", true)) << *reported;
    EXPECT_TRUE(contains(runtime.value("note", ""), deno_.string())) << *reported;
    EXPECT_TRUE(contains(runtime.value("note", ""), "无响应")) << *reported;

    auto probed = answer_of(probe);
    ASSERT_TRUE(probed) << "probe_media waited for yt-dlp's start";
    EXPECT_EQ(probed->value("code", ""), "engine_unanswered") << *probed;
    EXPECT_EQ(probed->value("message", ""), "yt-dlp 没有及时响应") << *probed;
    EXPECT_TRUE(contains(probed->value("detail", ""), engine_.string())) << *probed;

    auto checked = answer_of(ffmpeg_check);
    ASSERT_TRUE(checked) << "validate_ffmpeg waited for ffmpeg's start";
    EXPECT_FALSE(checked->value("available", true)) << *checked;
    EXPECT_EQ(checked->value("path", ""), ffmpeg_.string()) << *checked;
    EXPECT_TRUE(contains(checked->value("note", ""), ffmpeg_.string())) << *checked;
    EXPECT_TRUE(contains(checked->value("note", ""), "无响应")) << *checked;

    EXPECT_TRUE(mark.left().empty()) << "a child of a given-up start is still in /proc";
}

// Downloads with each real yt-dlp, run by a script whose shell lies on the
// mount. The script answers its version and then hangs the mount's lookups
// itself, so the download's own start is the first to wait there.
class DownloadWhoseEngineStartHangs : public test_support::RealEngineJobs {
  protected:
    void SetUp() override {
        RealEngineJobs::SetUp();
        if (IsSkipped()) return;
        if (!mount_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
        const fs::path real =
            GetParam().path ? fs::path(*GetParam().path) : test_support::program_in_path("yt-dlp");
        wrapper_ = script(world_.dir() / "tools" / "yt-dlp", shell_on(mount_),
                          "if [ \"$1\" = --version ]; then printf getattr > '" + mount_.hang_flag().string() +
                              "'; fi\nexec '" + real.string() + "' \"$@\"");
    }

    StallingMount mount_{world_.dir() / "share"};
    fs::path wrapper_;
};

TEST_P(DownloadWhoseEngineStartHangs, FailsSayingYtDlpDidNotAnswer) {
    ScopedEnv engine("VEXA_YTDLP", wrapper_.string());
    ChildMark mark("download");
    Job job = world_.claim(server_.url("/clip.mp4"));
    auto run = std::async(std::launch::async, [&] { return world_.run(job); });
    const bool ended = run.wait_for(kAnswerBound) == std::future_status::ready;
    mount_.answer();
    ASSERT_TRUE(ended) << "the job waited for yt-dlp's start";
    EXPECT_TRUE(run.get());
    Job row = world_.read(job.id);
    EXPECT_EQ(row.status, JobStatus::Failed);
    ASSERT_TRUE(row.error);
    EXPECT_EQ(row.error->code, "engine_unanswered");
    EXPECT_EQ(row.error->message, "yt-dlp 没有及时响应");
    EXPECT_TRUE(contains(row.error->detail.value_or(""), wrapper_.string()))
        << row.error->detail.value_or("");
    EXPECT_TRUE(mark.left().empty()) << "a child of the given-up start is still in /proc";
}

TEST_P(DownloadWhoseEngineStartHangs, EndsCancelledByACancelDuringTheStart) {
    ScopedEnv engine("VEXA_YTDLP", wrapper_.string());
    ChildMark mark("cancel");
    Job job = world_.claim(server_.url("/clip.mp4"));
    auto control = std::make_shared<JobControl>();
    auto run = std::async(std::launch::async, [&] { return world_.run(job, control); });
    // The download's start (its link among the arguments) waits in its exec.
    const bool starting = mark.in_exec(server_.url("/clip.mp4")).has_value();
    control->cancel();
    const bool ended = run.wait_for(kAnswerBound) == std::future_status::ready;
    mount_.answer();
    ASSERT_TRUE(starting) << "the download's start never reached its exec";
    ASSERT_TRUE(ended) << "the cancel did not end the start";
    EXPECT_TRUE(run.get());
    EXPECT_EQ(world_.read(job.id).status, JobStatus::Cancelled);
    EXPECT_TRUE(mark.left().empty()) << "a child of the cancelled start is still in /proc";
}

INSTANTIATE_TEST_SUITE_P(BothEngines, DownloadWhoseEngineStartHangs,
                         ::testing::ValuesIn(test_support::kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

// A download whose cookie file lies on the hung mount, cancelled while its
// copy waits there.
class CookieCopyOnAHungMount : public test_support::RealEngineJobs {};

TEST_P(CookieCopyOnAHungMount, IsNotWaitedForByACancel) {
    StallingMount mount(world_.dir() / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    const fs::path cookies = mount.path() / "cookies.txt";
    test_support::write_file(cookies, "# Netscape HTTP Cookie File\n");
    auto stored = world_.runtime().block_on(world_.db().run(
        [](Connection& c, std::string value) {
            return c.execute(
                "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('cookiesFile', ?, 1)",
                {value});
        },
        ordered_json(cookies.string()).dump()));
    ASSERT_TRUE(stored);
    // The attempt's private folders (the cookie copy's among them) are made here.
    const fs::path private_dirs = world_.dir() / "tmp";
    fs::create_directories(private_dirs);
    ScopedEnv tmpdir("TMPDIR", private_dirs.string());
    mount.hang();

    Job job = world_.claim(server_.url("/clip.mp4"));
    auto control = std::make_shared<JobControl>();
    auto run = std::async(std::launch::async, [&] { return world_.run(job, control); });
    const bool copying = wait_until(a_thread_waits_on_fuse);
    control->cancel();
    const bool ended = run.wait_for(kAnswerBound) == std::future_status::ready;
    const bool still_copying = a_thread_waits_on_fuse();
    if (!ended) mount.answer();  // lets the copy go on, so the case can end
    ASSERT_TRUE(copying) << "the cookie copy never waited on the mount";
    ASSERT_TRUE(ended) << "the cancel waited for the cookie copy";
    EXPECT_TRUE(still_copying) << "the copy ended before the cancel did: this shows nothing";
    EXPECT_TRUE(run.get());
    EXPECT_EQ(world_.read(job.id).status, JobStatus::Cancelled);

    // The copy ends once the mount answers, and takes its private folder with it.
    mount.answer();
    EXPECT_TRUE(wait_until([] { return !a_thread_waits_on_fuse(); }));
    EXPECT_TRUE(wait_until([&] { return fs::is_empty(private_dirs); }))
        << "the late copy left its private folder behind";
}

INSTANTIATE_TEST_SUITE_P(BothEngines, CookieCopyOnAHungMount, ::testing::ValuesIn(test_support::kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
