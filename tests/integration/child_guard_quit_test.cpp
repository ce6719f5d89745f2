// Children tied to the program (yt-dlp under vexa-child-guard) end with it,
// whatever it is doing when it ends: starting children from several threads
// at once, or quitting while some of its threads are slow to die.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/process/child_process.h"
#include "infrastructure/process/death_linked_spawn.h"
#include "infrastructure/process/proc_files.h"
#include "support/process_marks.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMarkName = "VEXA_GUARD_TEST_MARK";

// Processes whose environment carries `mark`.
std::vector<pid_t> marked(const std::string& mark) { return test_support::processes_marked(kMarkName, mark); }

// How many of `pids` run `sleep`.
std::size_t sleeps_among(const std::vector<pid_t>& pids) {
    std::size_t count = 0;
    for (const pid_t pid : pids)
        if (read_proc_file(pid, "comm") == std::optional<std::string>("sleep\n")) ++count;
    return count;
}

// Waits at most `bound` until no process carries `mark`; answers those left.
std::vector<pid_t> left_after(const std::string& mark, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto left = marked(mark);
        if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
        std::this_thread::sleep_for(20ms);
    }
}

// The stand-in program starts children from four threads and ends with
// _Exit after a different time each round: before, during and between starts.
TEST(GuardedChildren, EveryGroupEndsWithTheProgramWhereverItsStartsAre) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string mark = "exit-" + std::to_string(::getpid()) + "-" + std::to_string(round);
        const std::string delay = std::to_string(5 + (round * 37) % 300);
        ProcessLaunch launch{
            VEXA_SPAWN_THEN_EXIT, {mark, delay, "4"}, OutputMode::discard, OutputMode::discard};
        auto program = spawn_process(launch);
        ASSERT_TRUE(program);
        ASSERT_TRUE(program->wait());
        // A group its guard missed lives on (its sleeps last 1000 s); one that ends does so as soon as
        // the machine lets its guard run.
        auto left = left_after(mark, 20s);
        EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the program by 20 s";
        for (pid_t pid : left) ::kill(pid, SIGKILL);
    }
}

TEST(GuardedChildren, TheProgramEndsItsGuardedGroupsAtOnce) {
    const std::string mark = "quit-" + std::to_string(::getpid());
    std::vector<ChildProcess> children;
    for (int i = 0; i < 3; ++i) {
        ProcessLaunch launch{
            "/bin/sh", {"-c", "sleep 1000 & sleep 1000"}, OutputMode::discard, OutputMode::discard};
        launch.die_with_parent = true;
        launch.environment_changes = {{kMarkName, mark}};
        auto child = spawn_process(launch);
        ASSERT_TRUE(child);
        children.push_back(std::move(*child));
    }
    // Each group: its guard, the shell and the shell's two sleeps. A process
    // in the middle of exec shows no environment for a moment, so the count
    // is taken once all six sleeps have started, and asserted as taken.
    std::vector<pid_t> started;
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(20ms)) {
        started = marked(mark);
        if (started.size() >= 12 && sleeps_among(started) == 6) break;
    }
    ASSERT_EQ(started.size(), 12u);
    ASSERT_EQ(sleeps_among(started), 6u);
    EXPECT_EQ(kill_guarded_children(), 3u);
    for (auto& child : children) EXPECT_TRUE(child.wait());
    // Killed at once; init may take a moment to reap the sleeps.
    EXPECT_TRUE(left_after(mark, 20s).empty());
}

}  // namespace
}  // namespace vexa
