/*
 * Integration tests that start real programs and shell scripts through spawn_process and
 * run_and_capture, then check both what the child sees and what the caller gets back. The areas
 * covered are exit codes and signals, capped or discarded output, empty standard input, inherited
 * descriptors and signal state, process groups, tree kills, and reaping. Every launch is built by
 * launch_of, so the test parameter alone decides whether die_with_parent is set, and each case
 * must pass both ways. Scripts live in the fixture's temporary directory. is_gone polls /proc to
 * confirm that killed processes no longer run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/process/child_process.h"
#include "infrastructure/process/line_reader.h"
#include "infrastructure/process/line_splitter.h"
#include "infrastructure/process/process_error.h"
#include "infrastructure/process/run_and_capture.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: only a deadlock or a lost child would come near it.
constexpr auto kNoLimit = std::chrono::milliseconds(60s);

using test_support::TempDir;

// Every case runs twice: started plainly, and tied to this program's life
// through the child guard, which must be invisible to the caller.
class ChildProcessTest : public ::testing::TestWithParam<bool> {
  protected:
    // Writes a /bin/sh script into the fixture's directory; reusing a name replaces the earlier
    // body, which the loops below rely on.
    fs::path script(const std::string& name, const std::string& body) {
        auto path = dir_.path() / name;
        {
            // The inner scope closes the stream, so the file is flushed and complete before its
            // mode changes and it is run.
            std::ofstream out(path);
            out << "#!/bin/sh\n" << body << "\n";
        }
        // owner_all gives the owner read, write and execute and clears every other bit; without
        // the execute bit the launch would fail.
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    ProcessLaunch launch_of(const fs::path& program, std::vector<std::string> args = {},
                            OutputMode stdout_mode = OutputMode::capture) const {
        // die_with_parent comes from the test parameter, so identical expectations are checked for
        // both ways of starting.
        return ProcessLaunch{.program = program,
                             .args = std::move(args),
                             .stdout_mode = stdout_mode,
                             .die_with_parent = GetParam()};
    }

    TempDir dir_;
};

// A process that was killed may linger briefly as a zombie of init; either
// way it runs no more.
bool is_gone(pid_t pid) {
    // Polls every 10 ms for up to 60 s and returns false only if the process still runs when that
    // time is spent.
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        // A missing stat file means the pid no longer exists at all.
        if (!stat) return true;
        std::string content((std::istreambuf_iterator<char>(stat)), {});
        // The state letter sits two characters after the last ')', because the command name in
        // parentheses may itself hold ')': "12 (a) b) S 1" puts state_at on 'S'.
        auto state_at = content.rfind(')') + 2;
        // Z (zombie) and X (dead) both count as gone, since neither runs.
        if (state_at < content.size() && (content[state_at] == 'Z' || content[state_at] == 'X')) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST_P(ChildProcessTest, ReportsExitCodesAndSignals) {
    struct Case {
        const char* body;
        ExitStatus status;
    };
    // 255 checks the top of the 8-bit exit range; ulimit -c 0 keeps the SEGV case from writing a
    // core file while the signal is still reported.
    const Case cases[] = {
        {"exit 0", {.code = 0, .signal = std::nullopt}},
        {"exit 3", {.code = 3, .signal = std::nullopt}},
        {"exit 255", {.code = 255, .signal = std::nullopt}},
        {"kill -TERM $$", {.code = std::nullopt, .signal = SIGTERM}},
        {"ulimit -c 0; kill -SEGV $$", {.code = std::nullopt, .signal = SIGSEGV}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto output = run_and_capture(launch_of(script("exit.sh", c.body)), kNoLimit);
        ASSERT_TRUE(output) << output.error().message;
        EXPECT_EQ(output->status, c.status);
        // success() must be true only for code 0, and false for any other code or any signal.
        EXPECT_EQ(output->status.success(), c.status.code == 0);
    }
}

TEST_P(ChildProcessTest, CapturesLargeOutputOnBothStreamsAtOnce) {
    // stderr fills its pipe long before stdout is written: a reader that
    // drained stdout first would wait forever.
    auto program = script("noisy.sh",
                          "head -c 1000000 /dev/zero | tr '\\0' e >&2\n"
                          "head -c 1500000 /dev/zero | tr '\\0' o\n"
                          "head -c 300000 /dev/zero | tr '\\0' e >&2");
    // The 4 MiB limit is above both totals, so nothing is cut.
    auto output = run_and_capture(launch_of(program), kNoLimit, 4 * 1024 * 1024);
    ASSERT_TRUE(output) << output.error().message << " " << output.error().detail.value_or("");
    EXPECT_EQ(output->stdout_bytes, std::string(1500000, 'o'));
    // Two stderr writes around stdout: 1,000,000 + 300,000 = 1,300,000 bytes.
    EXPECT_EQ(output->stderr_bytes, std::string(1300000, 'e'));
    EXPECT_TRUE(output->status.success());
}

TEST_P(ChildProcessTest, KeepsOnlyTheHeadOfAFloodAndStillDrainsIt) {
    // Both streams print far more than is kept; the child must still run to
    // its end (a full pipe would block it) and only the head is kept.
    auto program = script("flood.sh",
                          "head -c 5000000 /dev/zero | tr '\\0' o\n"
                          "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
                          "exit 7");
    // A 64 KiB limit per stream, so 5,000,000 'o' and 3,000,000 'e' each keep 65,536 bytes.
    auto output = run_and_capture(launch_of(program), kNoLimit, 64 * 1024);
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output->status.code, 7);
    EXPECT_EQ(output->stdout_bytes, std::string(64 * 1024, 'o'));
    EXPECT_EQ(output->stderr_bytes, std::string(64 * 1024, 'e'));
    EXPECT_TRUE(output->stdout_cut);
    EXPECT_TRUE(output->stderr_cut);

    // Exactly 5 bytes against a limit of 5.
    auto small = run_and_capture(launch_of(script("small.sh", "printf 12345")), kNoLimit, 5);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->stdout_bytes, "12345");
    EXPECT_FALSE(small->stdout_cut) << "exactly the limit is not a cut";

    // The default keeps 1 MiB of an endless child until the time limit ends it.
    auto endless = run_and_capture(launch_of("/usr/bin/yes"), 300ms);
    // yes never exits, so the 300 ms limit turns the run into a process_timeout error instead of
    // an output.
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().code, "process_timeout");
}

TEST_P(ChildProcessTest, StandardInputIsEmpty) {
    // cat copies stdin until end of file; ending at once with no output shows stdin is already at
    // its end.
    auto output = run_and_capture(launch_of("/bin/cat"), kNoLimit);
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->status.success());
    EXPECT_EQ(output->stdout_bytes, "");
}

TEST_P(ChildProcessTest, ChildInheritsNoParentDescriptor) {
    // A descriptor some library opened without close-on-exec.
    UniqueFd null_fd(::open("/dev/null", O_RDONLY));
    // F_DUPFD picks the lowest free descriptor at or above 100, and the copy does not get
    // FD_CLOEXEC.
    UniqueFd leaked(::fcntl(null_fd.get(), F_DUPFD, 100));
    ASSERT_GE(leaked.get(), 100);

    // The child lists its own open descriptors; an inherited 100 or higher would appear among
    // them.
    auto output = run_and_capture(launch_of("/bin/ls", {"/proc/self/fd"}), kNoLimit);
    ASSERT_TRUE(output);
    auto lines = split_lines(output->stdout_bytes);
    // 3 is the directory ls itself reads.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), (std::set<std::string>{"0", "1", "2", "3"}));

    // readlink of descriptor 0 names what the child's stdin points to.
    auto stdin_target = run_and_capture(launch_of("/bin/readlink", {"/proc/self/fd/0"}), kNoLimit);
    ASSERT_TRUE(stdin_target);
    EXPECT_EQ(stdin_target->stdout_bytes, "/dev/null\n");
}

TEST_P(ChildProcessTest, ParentEndsOfThePipesAreCloseOnExec) {
    auto child = spawn_process(launch_of("/bin/true"));
    ASSERT_TRUE(child);
    for (int fd : {child->stdout_pipe().get(), child->stderr_pipe().get(), child->exit_notifier()}) {
        // Negative descriptors are skipped, since there is no open descriptor to check.
        if (fd < 0) continue;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    }
    // wait reaps the child, so it is not dropped while still unreaped.
    EXPECT_TRUE(child->wait());
}

TEST_P(ChildProcessTest, ParentSignalMaskAndIgnoredSignalsDoNotReachTheChild) {
    sigset_t term, old_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // SIGTERM is blocked and SIGHUP ignored only around the launch; both are restored before any
    // ASSERT can leave the test early.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);
    struct sigaction ignore {
    }, old_action{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &old_action), 0);

    // grep prints the SigBlk and SigIgn lines from the child's own status.
    auto output =
        run_and_capture(launch_of("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}), kNoLimit);

    ::sigaction(SIGHUP, &old_action, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ASSERT_TRUE(output);
    auto lines = split_lines(output->stdout_bytes);
    ASSERT_EQ(lines.size(), 2u);
    // Sixteen hex zeros: no signal is blocked in the child.
    EXPECT_EQ(lines[0], "SigBlk:\t0000000000000000");
    // glibc keeps its two internal real-time signals ignored in a spawned
    // child; the standard signals 1-31 must all be at their defaults.
    auto ignored = std::stoull(lines[1].substr(lines[1].find('\t') + 1), nullptr, 16);
    // 0x7fffffff covers bits 0 to 30, which are signals 1 to 31.
    EXPECT_EQ(ignored & 0x7fffffffull, 0u) << lines[1];
}

TEST_P(ChildProcessTest, DiscardedStreamsHaveNoPipe) {
    auto program = script("talk.sh", "echo out; echo err >&2");
    // discard applies only to stdout; stderr is still captured.
    auto output = run_and_capture(launch_of(program, {}, OutputMode::discard), kNoLimit);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->stdout_bytes, "");
    EXPECT_EQ(output->stderr_bytes, "err\n");
}

TEST_P(ChildProcessTest, StartFailuresAreErrors) {
    // A script in the working directory that a relative launch would run.
    script("planted.sh", "exit 0");
    struct Cwd {
        fs::path previous = fs::current_path();
        // The destructor restores the working directory on every way out of the test, failed
        // ASSERTs included.
        ~Cwd() { fs::current_path(previous); }
    } restore;
    fs::current_path(dir_.path());

    auto not_executable = dir_.path() / "plain.txt";
    // No permissions are set here, so this file has no execute bit.
    std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
    struct Case {
        const char* name;
        ProcessLaunch launch;
    };
    const Case cases[] = {
        {"missing file", launch_of(dir_.path() / "missing")},
        {"no execute bit", launch_of(not_executable)},
        {"a directory", launch_of(dir_.path())},
        // Nothing is looked up in PATH or the working directory.
        {"bare name", launch_of("sh", {"-c", "exit 0"})},
        {"relative path", launch_of("./planted.sh")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto output = run_and_capture(c.launch, kNoLimit);
        ASSERT_FALSE(output);
        // Each failure must come back as kSpawnFailed with a detail, not as the exit status of a
        // started child.
        EXPECT_EQ(output.error().code, kSpawnFailed);
        EXPECT_TRUE(output.error().detail.has_value());
    }
}

TEST_P(ChildProcessTest, ChildLeadsItsOwnProcessGroup) {
    auto child = spawn_process(launch_of("/bin/sleep", {"1000"}));
    ASSERT_TRUE(child);
    // The group id equals the child's own pid and differs from the test's group, so a group kill
    // cannot reach the test.
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
    kill_process_tree(child->pid());
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
}

TEST_P(ChildProcessTest, KillingTheTreeEndsChildAndGrandchild) {
    // The script's first output line is the pid of its background sleep, which the test reads to
    // check the grandchild.
    auto program = script("tree.sh", "sleep 1000 &\necho $!\nsleep 1000");
    auto child = spawn_process(launch_of(program));
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();

    LineReader reader(child->take_stdout());
    auto line = reader.next_line();
    ASSERT_TRUE(line && *line);
    // std::stoi stops at the trailing newline, if the line still has one.
    const pid_t grandchild = std::stoi(**line);

    kill_process_tree(pid);
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    // A killed grandchild is not our child and may linger as a zombie of init, hence is_gone
    // rather than waitpid.
    EXPECT_TRUE(is_gone(pid));
    EXPECT_TRUE(is_gone(grandchild));
}

TEST_P(ChildProcessTest, DroppingAnUnreapedChildKillsAndReapsIt) {
    pid_t pid;
    {
        // The child leaves scope here without any wait.
        auto child = spawn_process(launch_of("/bin/sleep", {"1000"}));
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    // Reaped: no zombie of ours is left to wait for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST_P(ChildProcessTest, TryWaitAndWaitForSeeTheExit) {
    auto child = spawn_process(launch_of("/bin/sleep", {"1000"}));
    ASSERT_TRUE(child);
    // A successful try_wait that holds no status means the child still runs.
    auto running = child->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    // wait_for answers the same way when 20 ms pass without an exit.
    auto still_running = child->wait_for(20ms);
    ASSERT_TRUE(still_running);
    EXPECT_FALSE(*still_running);

    child->kill_tree();
    auto ended = child->wait_for(kNoLimit);
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ((*ended)->signal, SIGKILL);
    EXPECT_TRUE(child->reaped());
    // Once wait_for has reaped the child, wait returns the same stored status.
    EXPECT_EQ(child->wait(), **ended);
}

TEST_P(ChildProcessTest, TimeLimitKillsTheWholeGroup) {
    struct Case {
        const char* name;
        const char* body;
    };
    // In the second case the child itself ends at once, but a grandchild
    // keeps the output pipes open.
    const Case cases[] = {
        {"child hangs", "sleep 1000 &\necho $! > \"$1\"\nsleep 1000"},
        {"grandchild holds the pipes", "sleep 1000 &\necho $! > \"$1\"\nexit 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pid_file = dir_.path() / "grandchild.pid";
        // The grandchild's pid goes to the file named by $1, since stdout is not returned when the
        // run times out.
        auto output = run_and_capture(launch_of(script("hang.sh", c.body), {pid_file.string()}), 1s);
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().code, kProcessTimeout);
        std::ifstream in(pid_file);
        pid_t grandchild = 0;
        ASSERT_TRUE(in >> grandchild);
        // In the second case the direct child has already exited, yet the open pipes still hold
        // the run until the limit kills the group.
        EXPECT_TRUE(is_gone(grandchild));
    }
}

INSTANTIATE_TEST_SUITE_P(StartedPlainlyOrTiedToTheProgram, ChildProcessTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The names make each test end in Tied or Plain.
                             return info.param ? "Tied" : "Plain";
                         });

// Pids 0 and -getpid() would address a whole process group; kill_process_tree must ignore them so
// the forked child reaches exit(0).
TEST(KillProcessTree, IgnoresPidsThatWouldAddressOtherGroups) {
    // In a child of its own group, so that a broken guard kills only it.
    EXPECT_EXIT(
        {
            ::setpgid(0, 0);
            kill_process_tree(0);
            kill_process_tree(-::getpid());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexa
