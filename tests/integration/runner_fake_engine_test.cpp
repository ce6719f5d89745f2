// One attempt against fake yt-dlp scripts, for the cases a real engine
// cannot be made to show on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

// Option records name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "infrastructure/db/sqlite_uri.h"
#include "infrastructure/process/child_process.h"
#include "support/eventually.h"
#include "support/runner_world.h"
#include "support/scoped_env.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::RunnerWorld;
using test_support::ScopedEnv;
using test_support::write_file;

class FakeEngine : public ::testing::Test {
  protected:
    // Installs a yt-dlp whose run is `body` (a shell script fragment); it
    // answers --version like Debian's engine and records its arguments.
    void install(const std::string& body) {
        auto script = world_.dir() / "yt-dlp";
        write_file(script,
                   "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
                   "printf '%s\\n' \"$@\" > '" +
                       (world_.dir() / "args.txt").string() + "'\n" + body + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        engine_.emplace("VEXA_YTDLP", script.string());
    }

    std::string recorded_args() { return test_support::read_file(world_.dir() / "args.txt"); }

    RunnerWorld world_;
    std::optional<ScopedEnv> engine_;
};

TEST_F(FakeEngine, OutcomeTable) {
    const std::string file = (world_.out_dir() / "a.mp4").string();
    struct Case {
        const char* name;
        std::string body;
        DownloadOptions options;
        JobStatus status;
        const char* code;       // failures
        const char* last_line;  // the log's closing line (its first line for a failure)
        const char* notified;   // notification title
    };
    const Case cases[] = {
        {"file that exists",
         "echo x > '" + file + "'; echo '__VEXA_FILE__ \"" + file + "\"'",
         {},
         JobStatus::Completed,
         nullptr,
         "COMPLETED: ",
         "下载完成"},
        {"file named but never made (merge without ffmpeg)",
         "echo '__VEXA_FILE__ \"/nonexistent/x.mp4\"'",
         {},
         JobStatus::Failed,
         "missing_output",
         "FAILED: 下载结束但没有拿到文件路径 (missing_output)",
         "下载失败"},
        {"archive phrase",
         "echo '[download] abc has already been recorded in the archive'",
         {},
         JobStatus::Completed,
         nullptr,
         "SKIPPED: 已跳过（归档中已存在）",
         "下载已跳过"},
        {"archive on, item never passed the filter",
         "true",
         {.archive = true},
         JobStatus::Completed,
         nullptr,
         "SKIPPED: 已跳过（归档中已存在）",
         "下载已跳过"},
        {"archive on, filter passed, no file",
         "echo '__VEXA_FILTER__ \"abc\"'",
         {.archive = true},
         JobStatus::Failed,
         "missing_output",
         "FAILED: 下载结束但没有拿到文件路径 (missing_output)",
         "下载失败"},
        {"nothing at all",
         "true",
         {},
         JobStatus::Failed,
         "missing_output",
         "FAILED: 下载结束但没有拿到文件路径 (missing_output)",
         "下载失败"},
        {"exit code beats a read error",
         "printf 'bad \\377 byte\\n'; echo 'ERROR: HTTP Error 404' >&2; exit 1",
         {},
         JobStatus::Failed,
         "http_404",
         "FAILED: 链接打不开（404），请检查链接是否正确 (http_404)",
         "下载失败"},
        {"read error after a clean exit",
         "printf 'bad \\377 byte\\n'",
         {},
         JobStatus::Failed,
         "stdout_failed",
         "FAILED: 读取下载输出失败 (stdout_failed)",
         "下载失败"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        install(c.body);
        Job job = world_.claim("https://example.org/v", "best", c.options, "Title");
        ASSERT_TRUE(world_.run(job)) << c.name;
        Job row = world_.read(job.id);
        EXPECT_EQ(row.status, c.status) << c.name;
        EXPECT_EQ(row.error ? row.error->code : "", c.code ? c.code : "") << c.name;
        // The closing line, followed by the failure's detail when there is one.
        std::string log = world_.log_of(job.id);
        std::string tail =
            c.code ? "\n" + std::string(c.last_line) + "\n" + row.error->detail.value_or("") + "\n" : "";
        if (c.code)
            EXPECT_TRUE(log.ends_with(tail)) << c.name << ": " << log;
        else
            EXPECT_TRUE(world_.log_lines(job.id).back().starts_with(c.last_line)) << c.name << ": " << log;
        EXPECT_EQ(world_.app().notifications().back().first, c.notified) << c.name;
        EXPECT_EQ(world_.updates().back().status, c.status) << c.name;
    }
}

TEST_F(FakeEngine, PostprocessingMarkersOnStandardErrorMoveTheStatus) {
    install(
        "printf '__VEXA_PP__ {\"status\": \"started\"}__VEXA_PP__ {\"status\": \"finished\"}"
        "ERROR: Postprocessing: ffmpeg not found\\n' >&2; exit 1");
    Job job = world_.claim("https://example.org/v");
    ASSERT_TRUE(world_.run(job));
    Job row = world_.read(job.id);
    ASSERT_TRUE(row.error);
    EXPECT_EQ(row.error->code, "ffmpeg_missing");
    EXPECT_EQ(row.error->detail, "ERROR: Postprocessing: ffmpeg not found\n退出码：1");
    bool saw_postprocessing = false;
    for (const auto& update : world_.updates())
        saw_postprocessing |= update.status == JobStatus::Postprocessing && update.stage == "后处理中";
    EXPECT_TRUE(saw_postprocessing);
}

TEST_F(FakeEngine, FailuresBeforeTheStartLogOneLineAndNotifyNobody) {
    ScopedEnv no_engine("VEXA_YTDLP", (world_.dir() / "missing").string());
    ScopedEnv empty_path("PATH", (world_.dir() / "nothing-here").string());
    Job job = world_.claim("https://example.org/v");
    ASSERT_TRUE(world_.run(job));
    Job row = world_.read(job.id);
    EXPECT_EQ(row.status, JobStatus::Failed);
    EXPECT_EQ(row.error->code, "engine_missing");
    auto lines = world_.log_lines(job.id);
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.back(), "FAILED: 未找到 yt-dlp (engine_missing)");
    EXPECT_TRUE(world_.app().notifications().empty());
    EXPECT_EQ(world_.updates().size(), 1u);
}

TEST_F(FakeEngine, AManualProxyNeverReachesTheCommandLine) {
    install("true");
    auto inserted = world_.runtime().block_on(world_.db().run([](Connection& c) {
        return c.execute(
            "INSERT INTO settings (key, value, updated_at) VALUES ('proxyMode', '\"manual\"', 1), "
            "('proxy', '\"http://user:secret@127.0.0.1:9\"', 1)");
    }));
    ASSERT_TRUE(inserted) << inserted.error().detail.value_or("");
    Job job = world_.claim("-x --exec touch");
    ASSERT_TRUE(world_.run(job));
    std::string args = recorded_args();
    EXPECT_EQ(args.find("secret"), std::string::npos) << args;
    EXPECT_NE(args.find("--config-locations\n"), std::string::npos) << args;
    EXPECT_TRUE(args.ends_with("\n--\n-x --exec touch\n")) << args;
}

TEST_F(FakeEngine, ProgressGoesOutPerLineButTheRowAtMostOncePerSecond) {
    auto trigger = world_.runtime().block_on(world_.db().run([](Connection& c) {
        return c.execute_script(
            "CREATE TABLE progress_writes (n INTEGER);"
            "CREATE TRIGGER count_progress AFTER UPDATE OF progress_json ON jobs "
            "BEGIN INSERT INTO progress_writes VALUES (1); END;");
    }));
    ASSERT_TRUE(trigger);
    std::string body;
    for (int i = 1; i <= 6; ++i)
        body += "echo '__VEXA_DL__ {\"downloaded_bytes\": " + std::to_string(i * 10) +
                ", \"total_bytes\": 100}'; sleep 0.25; ";
    install(body);
    Job job = world_.claim("https://example.org/v");
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(world_.run(job));
    const auto took = std::chrono::steady_clock::now() - began;
    int progress_events = 0;
    for (const auto& e : world_.app().emitted())
        progress_events += e.event == "job:updated" && e.payload["status"] == "downloading" &&
                           e.payload["progress"]["percent"].is_number();
    EXPECT_EQ(progress_events, 6);
    auto writes = world_.runtime().block_on(world_.db().run([](Connection& c) -> Result<std::int64_t> {
        auto row = c.fetch_optional("SELECT COUNT(*) AS n FROM progress_writes", {});
        if (!row || !*row) return 0;
        return (*row)->integer("n").value_or(-1);
    }));
    ASSERT_TRUE(writes);
    EXPECT_GE(*writes, 1);
    // 1.5 s of progress lines alone; a busy machine stretches the run, and a
    // write a second is what it may make of it.
    EXPECT_LE(*writes, 1 + std::chrono::duration_cast<std::chrono::seconds>(took).count())
        << "progress lines over " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
        << " ms";
}

// A chatty engine: 100 MB of ordinary lines, each written by itself. Every
// line reaches the log in order and the run completes (a reader that rested
// after each small read took minutes; the speed is bench_output_drain's).
TEST_F(FakeEngine, AHundredMegabytesOfOutputDrainIntoTheLogLineByLine) {
    constexpr int kLines = 1000 * 1000;
    const std::string file = (world_.out_dir() / "a.mp4").string();
    install(
        "/usr/bin/python3 -u -c 'import sys\npad = \"x\" * 80\n"
        "for i in range(" +
        std::to_string(kLines) +
        "): sys.stdout.write(\"line %09d %s\\n\" % (i, pad))\n'\n"
        "echo x > '" +
        file + "'; echo '__VEXA_FILE__ \"" + file + "\"'");
    Job job = world_.claim("https://example.org/v");
    ASSERT_TRUE(world_.run(job));
    EXPECT_EQ(world_.read(job.id).status, JobStatus::Completed);

    const auto lines = world_.log_lines(job.id);
    int seen = 0;
    bool in_order = true;
    for (const auto& line : lines) {
        if (!line.starts_with("line ")) continue;
        in_order = in_order && std::stoi(line.substr(5, 9)) == seen;
        ++seen;
    }
    EXPECT_EQ(seen, kLines);
    EXPECT_TRUE(in_order);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("COMPLETED: "));
}

TEST_F(FakeEngine, CancelKillsTheWholeGroupAndStoresCancelled) {
    auto pids = world_.dir() / "pids";
    install("sleep 60 & echo $! > '" + pids.string() +
            "'; echo '__VEXA_DL__ {\"downloaded_bytes\": 1}'; "
            "echo x > '" +
            (world_.out_dir() / "a.mp4").string() + "'; sleep 60");
    Job job = world_.claim("https://example.org/v");
    auto control = std::make_shared<JobControl>();
    std::thread canceller([&] {
        // The download is under way: its file is written, and the run knows its process.
        (void)eventually([&] {
            return std::filesystem::exists(world_.out_dir() / "a.mp4") && control->recorded_process();
        });
        control->cancel();
    });
    ASSERT_TRUE(world_.run(job, control));
    canceller.join();
    EXPECT_EQ(world_.read(job.id).status, JobStatus::Cancelled);
    EXPECT_FALSE(control->recorded_process());
    pid_t grandchild = std::stoi(test_support::read_file(pids));
    // The grandchild was killed with the group; it may linger as a zombie of init.
    std::string state;
    EXPECT_TRUE(eventually([&] {
        state = test_support::read_file("/proc/" + std::to_string(grandchild) + "/stat");
        return state.empty() || state.find(") Z") != std::string::npos;
    })) << state;
    EXPECT_TRUE(world_.app().notifications().empty());
    EXPECT_FALSE(world_.log_of(job.id).find("COMPLETED") != std::string::npos);
    EXPECT_NE(world_.updates().back().status, JobStatus::Cancelled) << "a cancel's event is cancel_job's own";
}

TEST_F(FakeEngine, ACancelledRowStopsTheAttemptWithoutAWord) {
    install("sleep 60");
    Job job = world_.claim("https://example.org/v");
    auto cancelled = world_.runtime().block_on(mark_cancelled(world_.db(), job.id));
    ASSERT_TRUE(cancelled);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(world_.run(job));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(world_.read(job.id).status, JobStatus::Cancelled);
    EXPECT_TRUE(world_.updates().empty());
}

// A download child must not outlive the program, even one killed with SIGKILL.
TEST(DieWithParent, ChildrenEndWhenTheProgramIsKilled) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ProcessLaunch launch{.program = "/bin/sleep",
                             .args = {"60"},
                             .stdout_mode = OutputMode::discard,
                             .stderr_mode = OutputMode::discard,
                             .die_with_parent = true};
        auto child = spawn_process(launch);
        pid_t pid = child ? child->pid() : -1;
        (void)!::write(report[1], &pid, sizeof(pid));
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(report[0], &child, sizeof(child)), static_cast<ssize_t>(sizeof(child)));
    ::close(report[0]);
    ASSERT_GT(child, 0);
    EXPECT_EQ(::kill(child, 0), 0) << "running before the kill";
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    std::string state;
    for (int i = 0; i < 100; ++i) {
        state = test_support::read_file("/proc/" + std::to_string(child) + "/stat");
        if (state.empty() || state.find(") Z") != std::string::npos) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(state.empty() || state.find(") Z") != std::string::npos) << state;
}

// Two running jobs for different links whose yt-dlp names the same final
// file: the one that named it first keeps it, the other fails.
TEST_F(FakeEngine, OfTwoRunningJobsOnOneFileOnlyTheFirstCompletes) {
    const std::string file = (world_.out_dir() / "same.mp4").string();
    const std::string release = (world_.dir() / "release").string();
    install(
        "for a; do url=$a; done\n"
        "echo x > '" +
        file +
        "'\n"
        "echo '__VEXA_FILE__ \"" +
        file +
        "\"'\n"
        "if [ \"$url\" = https://example.org/first ]; then\n"
        "  while [ ! -e '" +
        release +
        "' ]; do sleep 0.02; done\n"
        "fi");
    Job first = world_.claim("https://example.org/first");
    Job second = world_.claim("https://example.org/second");
    {
        std::thread running([&] { EXPECT_TRUE(world_.run(first)); });
        struct Release {
            std::thread& running;
            std::string flag;
            ~Release() {
                write_file(flag, "");
                running.join();
            }
        } released{running, release};
        while (world_.read(first.id).files.outputs.empty() && !is_finished(world_.read(first.id).status))
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(world_.read(first.id).status, JobStatus::Downloading) << "the first job still runs";

        ASSERT_TRUE(world_.run(second));
        Job row = world_.read(second.id);
        EXPECT_EQ(row.status, JobStatus::Failed);
        ASSERT_TRUE(row.error);
        EXPECT_EQ(row.error->code, "output_taken");
        EXPECT_EQ(row.error->detail, file + "\n任务：" + first.id);
        EXPECT_TRUE(row.files.outputs.empty());
    }
    Job kept = world_.read(first.id);
    EXPECT_EQ(kept.status, JobStatus::Completed);
    EXPECT_EQ(kept.output_path, file);
}

TEST_F(FakeEngine, AnEndTheDatabaseRefusesPastThePatienceIsStoredAsWhatHappened) {
    const std::string file = (world_.out_dir() / "locked.mp4").string();
    const auto go = world_.dir() / "go";
    // The download reaches its end only once another program holds the database.
    install("while [ ! -e '" + go.string() +
            "' ]; do sleep 0.05; done\n"
            "echo x > '" +
            file + "'; echo '__VEXA_FILE__ \"" + file + "\"'");
    world_.queue().set_final_write_patience(300ms);
    Job job = world_.claim("https://example.org/locked");
    auto run = std::async(std::launch::async, [&] { return world_.run(job); });
    for (int i = 0; i < 200 && world_.read(job.id).status != JobStatus::Downloading; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(world_.read(job.id).status, JobStatus::Downloading);

    testing::internal::CaptureStderr();
    {
        // Each write waits 5 s for the lock before it fails: the file's claim
        // fails once, the outcome's first try once, then the patience is over.
        auto lock = Connection::open({sqlite_file_uri(world_.dir() / "data" / "vexa-gui.db")});
        ASSERT_TRUE(lock);
        ASSERT_TRUE(lock->execute("BEGIN EXCLUSIVE"));
        write_file(go, "");
        EXPECT_EQ(run.wait_for(14s), std::future_status::timeout) << "the attempt gave up on the database";
        ASSERT_TRUE(lock->execute("COMMIT"));
    }
    auto ran = run.get();
    EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("still refuses the outcome"));
    ASSERT_TRUE(ran) << ran.error().code;
    Job stored = world_.read(job.id);
    EXPECT_EQ(stored.status, JobStatus::Completed);
    EXPECT_EQ(stored.output_path, file);
    EXPECT_EQ(stored.error, std::nullopt);
    EXPECT_FALSE(stored.files.outputs.empty()) << "the job's file was not recorded";
    EXPECT_EQ(world_.log_lines(job.id).back().rfind("COMPLETED: ", 0), 0u);
}

// A tmpfs of `size` on `dir` (root only), for a data disk that fills up.
class SmallDisk {
  public:
    SmallDisk(std::filesystem::path dir, const std::string& size) : dir_(std::move(dir)) {
        const std::string options = "size=" + size + ",mode=0700";
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0)
            mounted_ = true;
        else
            error_ = std::strerror(errno);
    }
    // Lazily: the program's open files do not keep it.
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

    // Takes what room is left; free() gives it back.
    void fill() {
        std::ofstream filler(dir_ / "filler", std::ios::binary);
        const std::string block(64 * 1024, '\0');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    void free() { std::filesystem::remove(dir_ / "filler"); }

  private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string error_;
};

// The database refuses every write while a download runs, from its start to
// its end: another program holds the write lock, or the data disk is full.
// The download goes on (its file is written while the trouble lasts), and
// once the database answers the rows catch up: the job is completed with its
// file, not failed with db_error.
TEST(DatabaseTrouble, ADownloadRunsThroughItAndItsRowsCatchUp) {
    enum class Trouble { locked, full_disk };
    for (Trouble trouble : {Trouble::locked, Trouble::full_disk}) {
        SCOPED_TRACE(trouble == Trouble::locked ? "locked by another connection" : "full disk");
        std::optional<SmallDisk> disk;
        std::function<void(const std::filesystem::path&)> prepare;
        if (trouble == Trouble::full_disk) prepare = [&](const auto& data) { disk.emplace(data, "2m"); };
        auto world = std::make_unique<RunnerWorld>(prepare);
        if (disk && !disk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk->error();

        const std::string file = (world->out_dir() / "held.mp4").string();
        const auto wrote = world->dir() / "wrote";
        auto script = world->dir() / "yt-dlp";
        std::string body = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n";
        for (int i = 1; i <= 4; ++i)
            body += "echo '__VEXA_DL__ {\"downloaded_bytes\": " + std::to_string(i * 25) +
                    ", \"total_bytes\": 100, \"filename\": \"" + file + ".part\"}'; sleep 0.4\n";
        body += "echo x > '" + file + "'; echo '__VEXA_FILE__ \"" + file + "\"'; touch '" + wrote.string() +
                "'\n";
        write_file(script, body);
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ScopedEnv engine("VEXA_YTDLP", script.string());
        world->queue().set_final_write_patience(300ms);
        Job job = world->claim("https://example.org/held");

        std::optional<Connection> lock;
        if (trouble == Trouble::locked) {
            lock.emplace(*Connection::open({sqlite_file_uri(world->dir() / "data" / "vexa-gui.db")}));
            ASSERT_TRUE(lock->execute("BEGIN EXCLUSIVE"));
        } else {
            disk->fill();
        }
        const auto trouble_began = std::chrono::steady_clock::now();
        auto run = std::async(std::launch::async, [&] { return world->run(job); });
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(wrote); }))
            << "the download waited for the database";
        // Past the database's busy time-out, so every kind of write has been refused at least once.
        std::this_thread::sleep_until(trouble_began + 7s);
        EXPECT_EQ(run.wait_for(0s), std::future_status::timeout)
            << "the attempt ended while the database refused it";
        EXPECT_EQ(world->read(job.id).status, JobStatus::Starting) << "reads answer meanwhile";

        if (lock)
            ASSERT_TRUE(lock->execute("COMMIT"));
        else
            disk->free();
        auto ran = run.get();
        ASSERT_TRUE(ran) << ran.error().code << " " << ran.error().detail.value_or("");
        Job stored = world->read(job.id);
        EXPECT_EQ(stored.status, JobStatus::Completed);
        EXPECT_EQ(stored.output_path, file);
        EXPECT_EQ(stored.error, std::nullopt);
        EXPECT_FALSE(stored.files.outputs.empty()) << "the job's file was not recorded";
        EXPECT_FALSE(stored.files.downloads.empty()) << "the file it downloaded into was not recorded";
        bool downloading_shown = false;
        for (const auto& update : world->updates())
            downloading_shown = downloading_shown || update.status == JobStatus::Downloading;
        EXPECT_TRUE(downloading_shown);

        disk.reset();  // before the world's folder goes
        world.reset();
    }
}

// While the database refuses every write, a cancel and the quit still end a
// running download at once. A cancel's end is stored once the database
// answers; the quit gives up on the database (the row becomes interrupted at
// the next start).
TEST(DatabaseTrouble, ACancelOrTheQuitEndsARunningDownloadWhileTheDatabaseRefusesIt) {
    enum class End { cancel, quit };
    for (End end : {End::cancel, End::quit}) {
        SCOPED_TRACE(end == End::cancel ? "cancel" : "quit");
        RunnerWorld world;
        const auto pid_file = world.dir() / "pid";
        auto script = world.dir() / "yt-dlp";
        write_file(script,
                   "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
                   "echo $$ > '" +
                       pid_file.string() +
                       "'\n"
                       "while true; do echo '__VEXA_DL__ {\"downloaded_bytes\": 10, \"total_bytes\": 100}'; "
                       "sleep 0.2; done\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ScopedEnv engine("VEXA_YTDLP", script.string());
        Job job = world.claim("https://example.org/endless");
        auto lock = Connection::open({sqlite_file_uri(world.dir() / "data" / "vexa-gui.db")});
        ASSERT_TRUE(lock);
        ASSERT_TRUE(lock->execute("BEGIN EXCLUSIVE"));
        auto control = std::make_shared<JobControl>();
        auto run = std::async(std::launch::async, [&] { return world.run(job, control); });
        pid_t pid = 0;
        ASSERT_TRUE(eventually([&] {
            return (pid = std::atoi(test_support::read_file(pid_file).c_str())) > 0;
        })) << "yt-dlp never started";
        // Past the busy time-out: the download runs on while its rows are refused.
        std::this_thread::sleep_for(6s);
        ASSERT_EQ(::kill(pid, 0), 0) << "the download stopped while the database refused its rows";

        const auto asked = std::chrono::steady_clock::now();
        if (end == End::quit) (void)world.queue().begin_shutdown();
        control->cancel();
        // The lock holds until the test lets it go: an end that waited for the database would never come.
        EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }))
            << "yt-dlp outlived the " << (end == End::quit ? "quit" : "cancel");
        if (end == End::quit) {
            // The lock holds: a quit that waited for the database would never end.
            EXPECT_EQ(run.wait_for(60s), std::future_status::ready) << "the quit waited for the database";
            EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s);
            ASSERT_TRUE(lock->execute("COMMIT"));
            (void)run.get();
            continue;
        }
        EXPECT_EQ(run.wait_for(1s), std::future_status::timeout) << "the cancel's end was not stored";
        ASSERT_TRUE(lock->execute("COMMIT"));
        EXPECT_TRUE(run.get());
        EXPECT_EQ(world.read(job.id).status, JobStatus::Cancelled);
    }
}

}  // namespace
}  // namespace vexa
