// The queue with the real yt-dlp runner, against a fake yt-dlp that starts
// children of its own, as the real one does with ffmpeg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/job_commands.h"
#include "infrastructure/db/sqlite_uri.h"
#include "services/jobs/job_actions.h"
#include "services/queue/cancel_jobs.h"
#include "support/fifo_hold.h"
#include "support/queue_world.h"
#include "support/runner_world.h"
#include "support/scoped_env.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::FifoHold;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;

// Answers --version like Debian's engine. A download writes "<its pid> <two
// grandchildren>" to <pids>/<last part of the link>, reports some progress
// and then waits for its children. All of them shrug off SIGHUP and SIGTERM.
std::filesystem::path install_fake_engine(const std::filesystem::path& dir) {
    auto script = dir / "yt-dlp";
    auto pids = dir / "pids";
    std::filesystem::create_directories(pids);
    write_file(script,
               "#!/bin/sh\n"
               "if [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
               "trap '' HUP TERM\n"
               "for arg in \"$@\"; do link=$arg; done\n"
               "sleep 300 & first=$!\n"
               "sleep 300 & second=$!\n"
               "echo \"$$ $first $second\" > '" +
                   pids.string() +
                   "/'\"${link##*/}\".tmp\n"
                   "mv '" +
                   pids.string() + "/'\"${link##*/}\".tmp '" + pids.string() +
                   "/'\"${link##*/}\"\n"
                   "echo '__VEXA_DL__ {\"status\": \"downloading\", \"downloaded_bytes\": 1024, "
                   "\"total_bytes\": 4096}'\n"
                   "wait\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

std::vector<pid_t> read_pids(const std::filesystem::path& file) {
    std::istringstream text(read_file(file));
    std::vector<pid_t> pids;
    for (pid_t pid; text >> pid;) pids.push_back(pid);
    return pids;
}

// Gone, or a zombie that init has yet to reap: either way it runs no more.
bool process_ended(pid_t pid) {
    std::string state = read_file("/proc/" + std::to_string(pid) + "/stat");
    return state.empty() || state.find(") Z") != std::string::npos;
}

bool all_ended(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids)
        if (!process_ended(pid)) return false;
    return true;
}

std::size_t lines_of(const std::filesystem::path& file) {
    auto text = read_file(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A second connection holding the write lock, as another program would.
class WriteLock {
  public:
    explicit WriteLock(const std::filesystem::path& database)
        : connection_(*Connection::open({sqlite_file_uri(database)})) {
        EXPECT_TRUE(connection_.execute("BEGIN EXCLUSIVE"));
    }
    ~WriteLock() { release(); }
    void release() {
        if (!held_) return;
        held_ = false;
        EXPECT_TRUE(connection_.execute("COMMIT"));
    }

  private:
    Connection connection_;
    bool held_ = true;
};

class QueueRealRunnerTest : public ::testing::Test {
  protected:
    QueueRealRunnerTest() {
        auto opened = runtime_.block_on(open_database(dir_ / "data" / "vexa-gui.db"));
        if (!opened) throw std::runtime_error("open_database failed");
        db_.emplace(std::move(*opened));
        queue_ = new_job_queue(runtime_, *db_, 2);  // the real runner
        app_.state().set_db(*db_);
        app_.state().set_queue(queue_);
        app_.set_app_data_dir(dir_ / "data");
        std::filesystem::create_directories(dir_ / "out");
    }

    ~QueueRealRunnerTest() override {
        stop_jobs_for_quit(queue_, runtime_, 10s);
        runtime_.stop();
    }

    void insert(const std::string& id, std::int64_t created_at) {
        auto work = [](Connection& c, std::string id, std::int64_t created_at, std::string folder) {
            return c.execute(
                "INSERT INTO jobs (id, url, preset, output_dir, options_json, status, progress_json, "
                "created_at) "
                "VALUES (?, ?, 'best', ?, '{}', 'queued', '{}', ?)",
                {id, "https://media.example.com/" + id, folder, created_at});
        };
        ASSERT_TRUE(runtime_.block_on(db_->run(work, id, created_at, (dir_ / "out").string())));
    }

    std::string status(const std::string& id) {
        auto job = runtime_.block_on(get_job(*db_, id));
        return job && *job ? std::string(job_status_text((*job)->status)) : "(none)";
    }

    std::size_t updates_about(const std::string& id, std::size_t from = 0) {
        auto events = app_.emitted();
        std::size_t count = 0;
        for (std::size_t i = from; i < events.size(); ++i)
            count += events[i].event == "job:updated" && events[i].payload["id"] == id;
        return count;
    }

    // A job of the fake engine that is downloading, with its yt-dlp recorded.
    void start_downloading(const std::string& id) {
        insert(id, 100);
        start_queue(queue_, app_);
        auto progress_told = [&] {
            for (auto& e : app_.emitted())
                if (e.payload["id"] == id && e.payload["progress"]["downloadedBytes"] == 1024) return true;
            return false;
        };
        ASSERT_TRUE(eventually(progress_told)) << status(id);
        auto control = queue_->running_control(id);
        ASSERT_TRUE(control);
        ASSERT_TRUE(eventually([&] { return control->recorded_process().has_value(); }));
    }

    // A fake engine at <dir>/<name>/yt-dlp with `body` after its first line.
    std::filesystem::path engine_script(const std::string& name, const std::string& body) {
        auto script = dir_ / name / "yt-dlp";
        std::filesystem::create_directories(script.parent_path());
        write_file(script, "#!/bin/sh\n" + body);
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script;
    }

    TempDir dir_{"vexa-queue-runner"};
    ScopedEnv engine_{"VEXA_YTDLP", install_fake_engine(dir_.path()).string()};
    Runtime runtime_{3};
    std::optional<DbPool> db_;
    test_support::FakeApp app_{runtime_};
    std::shared_ptr<JobQueue> queue_;
};

TEST_F(QueueRealRunnerTest, CancelEndsTheWholeGroupStoresCancelledAndFreesTheSlot) {
    insert("j1", 100);
    insert("j2", 200);
    insert("j3", 300);
    start_queue(queue_, app_);

    auto pids_of = [&](const std::string& id) { return dir_ / "pids" / id; };
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pids_of("j1")); })) << status("j1");
    // The engine's progress line has been told to the page: what follows the cancel is the cancel's.
    auto progress_told = [&] {
        for (auto& e : app_.emitted())
            if (e.payload["id"] == "j1" && e.payload["progress"]["downloadedBytes"] == 1024) return true;
        return false;
    };
    ASSERT_TRUE(eventually(progress_told));
    auto control = queue_->running_control("j1");
    ASSERT_TRUE(control);
    ASSERT_TRUE(eventually([&] { return control->recorded_process().has_value(); }));
    auto processes = read_pids(pids_of("j1"));
    ASSERT_EQ(processes.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(pids_of("j3"))) << "the limit is two";

    std::size_t events_before = app_.emitted().size();
    auto cancelled = runtime_.block_on(cancel_job(queue_, app_, "j1"));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, JobStatus::Cancelled);

    // yt-dlp and both of its children.
    EXPECT_TRUE(eventually([&] { return all_ended(processes); }));
    // Init reaps the killed grandchildren a moment later; then the group is gone.
    EXPECT_TRUE(eventually([&] { return ::kill(-processes[0], 0) != 0 && errno == ESRCH; }));
    // The slot goes to the third job once the attempt has ended.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pids_of("j3")); }));
    EXPECT_FALSE(queue_->is_running("j1")) << "the third job took the place of the first";
    EXPECT_EQ(status("j1"), "cancelled");
    // The second job was claimed with the first; its own start may still be on its way.
    EXPECT_TRUE(eventually([&] { return status("j2") == "downloading"; })) << status("j2");
    EXPECT_EQ(updates_about("j1", events_before), 1u) << "only cancel_job's own event";
    EXPECT_TRUE(app_.notifications().empty());
}

// The host runs the queue with the real runner on one queued job and waits;
// killed with SIGKILL, it takes yt-dlp and everything yt-dlp started with it.
TEST_F(QueueRealRunnerTest, NoEngineOutlivesAProgramKilledWithSigkill) {
    insert("j1", 100);
    const std::string database = (dir_ / "data" / "vexa-gui.db").string();
    const std::string data_dir = (dir_ / "data").string();
    pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        ::execl(VEXA_QUEUE_HOST, VEXA_QUEUE_HOST, database.c_str(), data_dir.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto pids = dir_ / "pids" / "j1";
    bool started = eventually([&] { return std::filesystem::exists(pids); });
    if (!started) {
        ::kill(host, SIGKILL);
        ::waitpid(host, nullptr, 0);
        FAIL() << "the host started no yt-dlp";
    }
    auto processes = read_pids(pids);
    ASSERT_EQ(processes.size(), 3u);
    const pid_t group = ::getpgid(processes[0]);
    ASSERT_GT(group, 1);
    EXPECT_NE(group, ::getpgrp());
    for (pid_t pid : processes) EXPECT_EQ(::getpgid(pid), group) << "one group for the whole download";
    EXPECT_FALSE(all_ended(processes));

    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    EXPECT_TRUE(eventually([&] { return all_ended(processes); })) << "the download outlived the program";
    EXPECT_TRUE(eventually([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }))
        << "a process of the group is left";
    // Should the guard have failed, leave nothing behind.
    ::kill(-group, SIGKILL);
}

// Another program holds the database's write lock while a download is
// cancelled: yt-dlp is killed at once, and that is what the cancel answers
// (it used to answer "database is locked" after the busy time-out, twice);
// the row catches up once the lock is gone.
TEST_F(QueueRealRunnerTest, ACancelThatStoppedTheDownloadSucceedsWhileTheDatabaseRefusesWrites) {
    start_downloading("j1");
    auto processes = read_pids(dir_ / "pids" / "j1");
    ASSERT_EQ(processes.size(), 3u);

    WriteLock lock(dir_ / "data" / "vexa-gui.db");
    std::size_t events_before = app_.emitted().size();
    const auto asked = std::chrono::steady_clock::now();
    auto cancelled = runtime_.block_on(cancel_job(queue_, app_, "j1"));
    const auto answered = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(cancelled) << format_app_error_with_detail(cancelled.error());
    std::cout << "cancel_job under the write lock answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count() << " ms\n";
    EXPECT_EQ(cancelled->status, JobStatus::Cancelled);
    EXPECT_EQ(cancelled->stage, std::nullopt);
    EXPECT_TRUE(cancelled->finished_at.has_value());
    EXPECT_EQ(updates_about("j1", events_before), 1u);
    EXPECT_TRUE(eventually([&] { return all_ended(processes); })) << "the download goes on";

    auto again = runtime_.block_on(cancel_job(queue_, app_, "j1"));
    ASSERT_TRUE(again) << format_app_error_with_detail(again.error());
    EXPECT_EQ(again->status, JobStatus::Cancelled);
    EXPECT_EQ(status("j1"), "downloading") << "the row waits for the lock";

    lock.release();
    EXPECT_TRUE(eventually([&] { return status("j1") == "cancelled"; }, 60s));
    EXPECT_TRUE(eventually([&] { return !queue_->is_running("j1"); }, 60s));
    EXPECT_TRUE(app_.notifications().empty());
}

// After that cancel answered, the job is cancelled as far as the page can
// tell while the lock still holds: listed so, and a retry is accepted (it used
// to be listed downloading, and the retry answered job_active). The retry is
// stored and run once the lock is gone and the old run has ended.
TEST_F(QueueRealRunnerTest, AJobWhoseCancelAnsweredUnderTheLockIsListedCancelledAndCanBeRetried) {
    // The first run downloads until it is killed; the next one finishes, and
    // notes whether a process of the first was still running when it began.
    std::string script = R"sh(if [ "$1" = --version ]; then echo 2023.03.04; exit 0; fi
if [ -e @FIRST@ ]; then
  for pid in $(cat @FIRST@); do
    state=$(sed 's/.*) //' /proc/$pid/stat 2>/dev/null | cut -c1)
    [ -n "$state" ] && [ "$state" != Z ] && echo $pid >> @OVERLAPS@
  done
  echo x > again.mp4 && echo '__VEXA_FILE__ "again.mp4"'
  exit 0
fi
sleep 300 & echo "$$ $!" > @FIRST@.tmp
mv @FIRST@.tmp @FIRST@
echo '__VEXA_DL__ {"status": "downloading", "downloaded_bytes": 1024, "total_bytes": 4096}'
wait
)sh";
    const auto overlaps = dir_ / "overlaps";
    for (const auto& [name, path] :
         {std::pair{"@FIRST@", dir_ / "first-run"}, std::pair{"@OVERLAPS@", overlaps}})
        for (std::size_t at; (at = script.find(name)) != std::string::npos;)
            script.replace(at, std::string(name).size(), "'" + path.string() + "'");
    ScopedEnv twice("VEXA_YTDLP", engine_script("twice", script).string());
    start_downloading("j1");
    auto listed = [&](nlohmann::ordered_json statuses) {
        auto text = runtime_.block_on(list_jobs_command(app_, {{"statuses", std::move(statuses)}}));
        EXPECT_TRUE(text);
        std::map<std::string, std::string> shown;
        if (text)
            for (const auto& job : nlohmann::json::parse(*text)) shown[job["id"]] = job["status"];
        return shown;
    };
    using Shown = std::map<std::string, std::string>;

    WriteLock lock(dir_ / "data" / "vexa-gui.db");
    auto cancelled = runtime_.block_on(cancel_job(queue_, app_, "j1"));
    ASSERT_TRUE(cancelled) << format_app_error_with_detail(cancelled.error());
    ASSERT_EQ(status("j1"), "downloading") << "the row waits for the lock";
    EXPECT_EQ(listed(nullptr), (Shown{{"j1", "cancelled"}}));
    EXPECT_EQ(listed({"cancelled", "failed"}), (Shown{{"j1", "cancelled"}}));
    EXPECT_EQ(listed({"downloading"}), Shown{});

    auto retried = runtime_.block_on(retry_job(queue_, app_, "j1"));
    ASSERT_TRUE(retried) << format_app_error_with_detail(retried.error());
    EXPECT_EQ(retried->status, JobStatus::Queued);
    EXPECT_EQ(retried->started_at, std::nullopt);
    EXPECT_EQ(listed(nullptr), (Shown{{"j1", "queued"}}));
    // A cancel takes the retry back; a retry after it is accepted again.
    auto taken_back = runtime_.block_on(cancel_job(queue_, app_, "j1"));
    ASSERT_TRUE(taken_back) << format_app_error_with_detail(taken_back.error());
    EXPECT_EQ(taken_back->status, JobStatus::Cancelled);
    EXPECT_EQ(listed(nullptr), (Shown{{"j1", "cancelled"}}));
    ASSERT_TRUE(runtime_.block_on(retry_job(queue_, app_, "j1")));
    EXPECT_EQ(listed(nullptr), (Shown{{"j1", "queued"}}));
    auto again = runtime_.block_on(retry_job(queue_, app_, "j1"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "job_active") << "it is queued already";
    EXPECT_EQ(status("j1"), "downloading") << "the row still waits for the lock";

    lock.release();
    EXPECT_TRUE(eventually([&] { return status("j1") == "completed"; }, 60s)) << status("j1");
    EXPECT_EQ(read_file(overlaps), "") << "the retry ran beside its cancelled run";
    EXPECT_EQ(listed(nullptr), (Shown{{"j1", "completed"}}));
}

// The yt-dlp the user named answers "--version" slowly (here: when the test
// lets it): its jobs wait for it rather than run another yt-dlp, a cancel
// ends one job's wait at once, and the other runs the named yt-dlp once it
// answers. The wait used to end after 30 s, and the job then ran the yt-dlp
// in PATH.
TEST_F(QueueRealRunnerTest, AJobWaitsForTheEngineItFoundFirstUntilItAnswersOrIsCancelled) {
    FifoHold release(dir_ / "release");
    std::filesystem::create_directories(dir_ / "asked");
    ScopedEnv slow("VEXA_YTDLP", engine_script("slow",
                                               "if [ \"$1\" = --version ]; then\n"
                                               "  : > '" +
                                                   (dir_ / "asked").string() +
                                                   "/'$$\n"
                                                   "  read line < '" +
                                                   release.path().string() +
                                                   "'\n"
                                                   "  echo 2023.03.04; exit 0\n"
                                                   "fi\n"
                                                   "for arg in \"$@\"; do link=$arg; done\n"
                                                   "echo \"$link\" >> '" +
                                                   (dir_ / "ran").string() +
                                                   "'\n"
                                                   "exit 1\n")
                                     .string());
    auto askers = [&] {
        std::vector<pid_t> pids;
        for (const auto& entry : std::filesystem::directory_iterator(dir_ / "asked"))
            pids.push_back(std::stoi(entry.path().filename().string()));
        return pids;
    };
    auto waiting_askers = [&] {
        auto pids = askers();
        return static_cast<std::size_t>(
            std::count_if(pids.begin(), pids.end(), [](pid_t pid) { return !process_ended(pid); }));
    };
    insert("j1", 100);
    insert("j2", 200);
    start_queue(queue_, app_);
    ASSERT_TRUE(eventually([&] { return askers().size() == 2; }));

    auto cancelled = runtime_.block_on(cancel_job(queue_, app_, "j1"));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, JobStatus::Cancelled);
    EXPECT_TRUE(eventually([&] { return !queue_->is_running("j1"); })) << "the cancel ends the wait";
    EXPECT_TRUE(eventually([&] { return waiting_askers() == 1; })) << "its version command is ended";
    EXPECT_EQ(status("j1"), "cancelled");
    EXPECT_EQ(status("j2"), "starting");

    release.release();
    EXPECT_TRUE(eventually([&] { return status("j2") == "failed"; }));
    EXPECT_EQ(read_file(dir_ / "ran"), "https://media.example.com/j2\n") << "the named yt-dlp ran";
    auto j2 = runtime_.block_on(get_job(*db_, "j2"));
    ASSERT_TRUE(j2 && *j2 && (*j2)->error);
    EXPECT_NE((*j2)->error->code, "engine_missing");
    EXPECT_EQ(status("j1"), "cancelled") << "the cancelled wait is no failure";
}

// The quit ends a job's wait for a slow "--version" as it ends a download.
TEST_F(QueueRealRunnerTest, AQuitEndsTheWaitForASlowEngine) {
    FifoHold release(dir_ / "release");
    const auto asked = dir_ / "asked";
    ScopedEnv slow("VEXA_YTDLP", engine_script("slow", "echo $$ > '" + asked.string() +
                                                           ".tmp'\n"
                                                           "mv '" +
                                                           asked.string() + ".tmp' '" + asked.string() +
                                                           "'\n"
                                                           "read line < '" +
                                                           release.path().string() +
                                                           "'\n"
                                                           "echo 2023.03.04\n")
                                     .string());
    insert("j1", 100);
    start_queue(queue_, app_);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(asked); }));
    const pid_t asker = read_pids(asked).at(0);

    // Without the quit the wait lasts until the test lets the engine answer.
    EXPECT_TRUE(stop_jobs_for_quit(queue_, runtime_, 60s)) << "the job's wait outlasted the quit";
    EXPECT_TRUE(eventually([&] { return process_ended(asker); })) << "its version command is ended";
}

// 重试 right after 取消, while the cancelled run is still ending (its yt-dlp is
// killed, but a process it left in a session of its own holds its output
// until the test lets it go): the retry is taken and queued, and the job
// starts again once the old run has ended. It used to be refused with
// job_active "任务正在进行或已在队列中，不能重试".
TEST_F(QueueRealRunnerTest, ARetryAfterTheCancelIsQueuedBehindTheOldRunsEnd) {
    FifoHold hold(dir_ / "hold");
    const auto runs = dir_ / "runs";
    const auto held = dir_ / "held";
    const auto apart = dir_ / "apart";
    // The first run leaves a process that holds its output from a session of
    // its own, and says so once it is there, before the run reports progress:
    // a cancel that came earlier would end it with the run's group.
    ScopedEnv lingering(
        "VEXA_YTDLP",
        engine_script("lingering",
                      "if [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
                      "echo $$ >> '" +
                          runs.string() +
                          "'\n"
                          "if [ ! -e '" +
                          held.string() +
                          "' ]; then\n"
                          "  : > '" +
                          held.string() +
                          "'\n"
                          "  setsid sh -c ': > \"$1\"; read line < \"$0\"' '" +
                          hold.path().string() + "' '" + apart.string() +
                          "' &\n"
                          "  while [ ! -e '" +
                          apart.string() +
                          "' ]; do sleep 0.05; done\n"
                          "fi\n"
                          "echo '__VEXA_DL__ {\"status\": \"downloading\", \"downloaded_bytes\": 1024, "
                          "\"total_bytes\": 4096}'\n"
                          "exec sleep 300\n")
            .string());
    start_downloading("j1");
    ASSERT_EQ(lines_of(runs), 1u);

    auto cancelled = runtime_.block_on(cancel_job(queue_, app_, "j1"));
    ASSERT_TRUE(cancelled);
    ASSERT_EQ(status("j1"), "cancelled");
    EXPECT_TRUE(queue_->is_running("j1")) << "the old run ends only when its output does";

    auto retried = runtime_.block_on(retry_job(queue_, app_, "j1"));
    ASSERT_TRUE(retried) << format_app_error_with_detail(retried.error());
    EXPECT_EQ(retried->status, JobStatus::Queued);
    EXPECT_EQ(status("j1"), "queued");
    EXPECT_EQ(lines_of(runs), 1u) << "no second run beside the old one";

    hold.release();
    EXPECT_TRUE(eventually([&] { return lines_of(runs) == 2; })) << "the retry runs after the old run";
    EXPECT_TRUE(eventually([&] { return status("j1") == "downloading"; }))
        << "the old run's end left the queued job alone: " << status("j1");
}

}  // namespace
}  // namespace vexa
