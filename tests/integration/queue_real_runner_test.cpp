// The queue with the real yt-dlp runner, against a fake yt-dlp that starts
// children of its own, as the real one does with ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "services/jobs/job_actions.h"
#include "services/queue/cancel_jobs.h"
#include "support/queue_world.h"
#include "support/runner_world.h"
#include "support/scoped_env.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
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
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pids_of("j1")); }, 20s)) << status("j1");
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
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pids_of("j3")); }, 20s));
    EXPECT_FALSE(queue_->is_running("j1"));
    EXPECT_EQ(status("j1"), "cancelled");
    EXPECT_EQ(status("j2"), "downloading");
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
    bool started = eventually([&] { return std::filesystem::exists(pids); }, 20s);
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
    EXPECT_TRUE(eventually([&] { return all_ended(processes); }, 5s)) << "the download outlived the program";
    EXPECT_TRUE(eventually([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 5s))
        << "a process of the group is left";
    // Should the guard have failed, leave nothing behind.
    ::kill(-group, SIGKILL);
}

}  // namespace
}  // namespace vexa
