#include "infrastructure/process/death_linked_spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_guard/start_report.h"
#include "infrastructure/process/child_guard_location.h"
#include "infrastructure/process/pipe.h"
#include "infrastructure/process/proc_files.h"
#include "infrastructure/process/process_error.h"
#include "infrastructure/process/start_wait.h"

extern char** environ;

namespace vexa {
namespace {

// One thread that lives as long as the process and runs every spawn handed
// to it. Children it starts get their parent-death signal when the process
// ends, not when some short-lived caller thread does.
class SpawnThread {
  public:
    static SpawnThread& instance() {
        // Never destroyed: the thread must outlive every other thread. A
        // forked copy of the program has no such thread and starts its own.
        static std::mutex guard;
        static SpawnThread* thread = nullptr;
        static pid_t owner = 0;
        std::lock_guard lock(guard);
        if (thread == nullptr || owner != ::getpid()) {
            thread = new SpawnThread();
            owner = ::getpid();
        }
        return *thread;
    }

    template <class F>
    auto run(F work) -> decltype(work()) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.emplace_back([&task] { task(); });
        }
        ready_.notify_one();
        return result.get();
    }

  private:
    SpawnThread() {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        while (true) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

// Said once per run, on the spawning thread, which is the only caller.
void warn_missing_guard() {
    static bool warned = false;
    if (warned) return;
    warned = true;
    std::fprintf(stderr, "%s not found beside the program: children of a download may outlive it\n",
                 kChildGuardName);
}

// Where the guard expects the write end of the start report, and the folder
// its program runs in.
constexpr int kGuardReportFd = child_guard::kReportFd;
constexpr int kGuardFolderFd = child_guard::kFolderFd;

using child_guard::kFolderEntered;

// Runs in the new child, on our memory or a copy of it: only
// async-signal-safe calls until exec.
[[noreturn]] void become_child(pid_t parent, int devnull, int out, int err, int report, int working_directory,
                               bool linked, bool guarded, const char* program, char* const* argv,
                               char* const* envp) {
    int folder = -1;            // the guard's folder, on its way to kGuardFolderFd
    unsigned first_closed = 3;  // the first descriptor that does not reach the program
    ::setpgid(0, 0);
    if (linked) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have gone before the signal was armed.
        if (::getppid() != parent) ::_exit(127);
    }
    if (::dup2(devnull, 0) < 0 || ::dup2(out >= 0 ? out : devnull, 1) < 0 ||
        ::dup2(err >= 0 ? err : devnull, 2) < 0)
        goto failed;
    if (guarded) {
        // Entering the folder may wait on its mount, and this child holds the
        // spawning thread until its exec: the guard enters it instead, in a
        // child of its own. Moved clear of the guard's descriptors first.
        if (working_directory >= 0 && (folder = ::fcntl(working_directory, F_DUPFD, kGuardFolderFd + 1)) < 0)
            goto failed;
        // The guard reports its program's start on a known descriptor, past the exec.
        if (report == kGuardReportFd) {
            if (::fcntl(report, F_SETFD, 0) < 0) goto failed;
        } else if (::dup2(report, kGuardReportFd) < 0) {
            goto failed;
        }
        report = kGuardReportFd;
        if (folder >= 0 && ::dup2(folder, kGuardFolderFd) < 0) goto failed;
        first_closed = folder >= 0 ? kGuardFolderFd + 1 : kGuardFolderFd;
    } else if (working_directory >= 0) {
        // A copy of our memory: waiting here holds no thread of ours.
        if (::fchdir(working_directory) < 0) goto failed;
        (void)!::write(report, &kFolderEntered, sizeof(kFolderEntered));
    }
    // Nothing but the three streams (and the guard's report and folder)
    // reaches the program; an unguarded `report` stays open until the exec
    // succeeds.
    ::syscall(SYS_close_range, first_closed, ~0u, CLOSE_RANGE_CLOEXEC);
    {
        // Handlers first: the child shares our memory until the exec, so none
        // of ours may run in it once signals are let through.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    ::execve(program, argv, envp);
failed:
    int error = errno;
    (void)!::write(report, &error, sizeof(error));
    ::_exit(127);
}

struct ChildStart {
    pid_t parent;
    int devnull, out, err, report, working_directory;
    bool linked, guarded;
    const char* program;
    char* const* argv;
    char* const* envp;
};

constexpr std::size_t kChildStackBytes = 64 * 1024;

int start_child(void* data) {
    const auto& start = *static_cast<const ChildStart*>(data);
    become_child(start.parent, start.devnull, start.out, start.err, start.report, start.working_directory,
                 start.linked, start.guarded, start.program, start.argv, start.envp);
}

// `guard`: the program that starts `launch` in the child's group and takes the
// whole group down once this program is gone; without it only the child
// itself is tied to this program (with `launch.die_with_parent`), or nothing.
Result<StartedChild> clone_child(const ProcessLaunch& launch,
                                 const std::optional<std::filesystem::path>& guard) {
    UniqueFd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devnull) return fail(os_process_error(kSpawnFailed, errno));
    std::optional<Pipe> out, err;
    if (launch.stdout_mode == OutputMode::capture) {
        auto pipe = make_pipe();
        if (!pipe) return fail(pipe.error());
        out = std::move(*pipe);
    }
    if (launch.stderr_mode == OutputMode::capture) {
        auto pipe = make_pipe();
        if (!pipe) return fail(pipe.error());
        err = std::move(*pipe);
    }
    auto report = make_pipe();
    if (!report) return fail(report.error());

    // Everything the child needs is built before it starts.
    std::string program = guard ? guard->string() : launch.program.string();
    std::vector<std::string> args;
    args.reserve(launch.args.size() + 3);
    if (guard) {
        args.push_back(program);
        args.push_back(std::to_string(::getpid()));
    }
    args.push_back(launch.program.string());
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(launch);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    ChildStart start{::getpid(),
                     devnull.get(),
                     out ? out->write_end.get() : -1,
                     err ? err->write_end.get() : -1,
                     report->write_end.get(),
                     launch.working_directory,
                     launch.die_with_parent,
                     guard.has_value(),
                     program.c_str(),
                     argv.data(),
                     envp.data()};
    // The guard borrows our memory until its exec (as posix_spawn does)
    // instead of getting a copy of it: copying the page tables of a large,
    // many-threaded program and the copy-on-write faults after it cost far
    // more than the child itself. The guard is the program's own file, so its
    // exec does not keep this thread long. Any other program may lie on a
    // mount that does not answer, and its exec could wait there for good:
    // such a child gets a copy of our memory and goes on to its program on
    // its own, while its caller waits for the start (await_start). Signals
    // stay blocked across the clone so no handler of ours runs in the child.
    const int borrow = guard ? CLONE_VM | CLONE_VFORK : 0;
    auto stack = std::make_unique<char[]>(kChildStackBytes);
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::clone(start_child, stack.get() + kChildStackBytes, borrow | SIGCHLD, &start);
    int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return fail(os_process_error(kSpawnFailed, clone_error));

    report->write_end.reset();
    StartedChild started;
    started.child.pid = pid;
    started.guarded = guard.has_value();
    started.folder = launch.working_directory;
    if (out) started.child.stdout_read = std::move(out->read_end);
    if (err) started.child.stderr_read = std::move(err->read_end);
    started.report = std::move(report->read_end);
    return started;
}

}  // namespace

std::size_t kill_guarded_children() {
    // The kernel keeps the first 15 bytes of a program's name.
    const std::string guard_name = std::string(kChildGuardName).substr(0, 15);
    const pid_t self = ::getpid();
    std::size_t killed = 0;
    for (const pid_t pid : list_process_ids()) {
        // "pid (name) state parent ...": the name may hold anything, so the
        // fields after it are read from its last bracket.
        const auto text = read_proc_file(pid, "stat");
        if (!text) continue;  // gone meanwhile
        const auto open = text->find('(');
        const auto close = text->rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        if (text->substr(open + 1, close - open - 1) != guard_name) continue;
        std::istringstream fields(text->substr(close + 1));
        std::string state;
        long parent = 0;
        if (!(fields >> state >> parent) || parent != self) continue;
        // Our child, not reaped: its pid leads its group and is nobody else's.
        if (::kill(-pid, SIGKILL) == 0) ++killed;
    }
    return killed;
}

Result<SpawnedChild> spawn_child(const ProcessLaunch& launch, std::stop_token stop) {
    if (stop.stop_requested()) return fail(process_stopped_error());
    Result<StartedChild> started;
    if (launch.die_with_parent) {
        started = SpawnThread::instance().run([&launch] {
            auto guard = find_child_guard();
            if (!guard) warn_missing_guard();
            return clone_child(launch, guard);
        });
    } else {
        started = clone_child(launch, std::nullopt);
    }
    if (!started) return fail(started.error());
    return await_start(std::move(*started), launch.program.string(), launch.start_limit, stop);
}

}  // namespace vexa
