#include "infrastructure/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/process/death_linked_spawn.h"
#include "infrastructure/process/pipe.h"
#include "infrastructure/process/process_error.h"

extern char** environ;

namespace vexa {
namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { posix_spawnattr_init(&value); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

struct SpawnFileActions {
    posix_spawn_file_actions_t value;
    SpawnFileActions() { posix_spawn_file_actions_init(&value); }
    ~SpawnFileActions() { posix_spawn_file_actions_destroy(&value); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
};

// Wires `target` (1 or 2) to a new pipe or to /dev/null. Returns the pipe,
// whose write end must stay open until the child has been started.
Result<std::optional<Pipe>> route_output(SpawnFileActions& actions, int target, OutputMode mode) {
    if (mode == OutputMode::discard) {
        if (int rc = posix_spawn_file_actions_addopen(&actions.value, target, "/dev/null", O_WRONLY, 0);
            rc != 0)
            return fail(os_process_error(kSpawnFailed, rc));
        return std::optional<Pipe>();
    }
    auto pipe = make_pipe();
    if (!pipe) return fail(pipe.error());
    if (int rc = posix_spawn_file_actions_adddup2(&actions.value, pipe->write_end.get(), target); rc != 0)
        return fail(os_process_error(kSpawnFailed, rc));
    return std::optional<Pipe>(std::move(*pipe));
}

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return UniqueFd(static_cast<int>(fd));
    }
#else
    (void)pid;
#endif
    return UniqueFd();
}

}  // namespace

Result<ChildProcess> spawn_process(const ProcessLaunch& launch) {
    // A relative name would resolve against the working directory, where
    // anyone who can write there could plant a program.
    if (!launch.program.is_absolute())
        return fail(process_error(kSpawnFailed, "program path is not absolute: " + launch.program.string()));
    if (launch.die_with_parent) {
        auto child = spawn_linked_to_parent(launch);
        if (!child) return fail(child.error());
        return ChildProcess(child->pid, std::move(child->stdout_read), std::move(child->stderr_read));
    }
    SpawnFileActions actions;
    if (int rc = posix_spawn_file_actions_addopen(&actions.value, 0, "/dev/null", O_RDONLY, 0); rc != 0)
        return fail(os_process_error(kSpawnFailed, rc));
    auto out = route_output(actions, 1, launch.stdout_mode);
    if (!out) return fail(out.error());
    auto err = route_output(actions, 2, launch.stderr_mode);
    if (!err) return fail(err.error());
    if (launch.working_directory >= 0)
        if (int rc = posix_spawn_file_actions_addfchdir_np(&actions.value, launch.working_directory); rc != 0)
            return fail(os_process_error(kSpawnFailed, rc));
    // Our own descriptors are close-on-exec; this also keeps out any that a
    // library opened without the flag.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3); rc != 0)
        return fail(os_process_error(kSpawnFailed, rc));

    SpawnAttributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t all_signals;
    sigfillset(&all_signals);
    posix_spawnattr_setflags(&attributes.value,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes.value, 0);
    posix_spawnattr_setsigmask(&attributes.value, &no_signals);
    posix_spawnattr_setsigdefault(&attributes.value, &all_signals);

    std::string program = launch.program.string();
    std::vector<std::string> args;
    args.reserve(launch.args.size() + 1);
    args.push_back(program);
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(launch);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (int rc =
            ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv.data(), envp.data());
        rc != 0)
        return fail(os_process_error(kSpawnFailed, rc));

    // The write ends close here, when `out` and `err` go out of scope, so the
    // parent sees end-of-file once the child's side is closed.
    UniqueFd stdout_read = *out ? std::move((*out)->read_end) : UniqueFd();
    UniqueFd stderr_read = *err ? std::move((*err)->read_end) : UniqueFd();
    return ChildProcess(pid, std::move(stdout_read), std::move(stderr_read));
}

void kill_process_tree(pid_t pid) {
    if (pid <= 1) return;
    ::kill(-pid, SIGKILL);
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd stdout_pipe, UniqueFd stderr_pipe)
    : pid_(pid), stdout_(std::move(stdout_pipe)), stderr_(std::move(stderr_pipe)), pidfd_(open_pidfd(pid)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      pidfd_(std::move(other.pidfd_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        reap_now();
        pid_ = std::exchange(other.pid_, -1);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        pidfd_ = std::move(other.pidfd_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { reap_now(); }

void ChildProcess::reap_now() noexcept {
    if (pid_ <= 0 || status_) return;
    kill_process_tree(pid_);
    // The child is not reaped, so the pid is still ours; this also reaches a
    // child that has left its group.
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = ExitStatus::from_wait_status(status);
}

Result<ExitStatus> ChildProcess::wait() {
    if (status_) return *status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return fail(os_process_error(kWaitFailed, errno));
    }
    status_ = ExitStatus::from_wait_status(status);
    return *status_;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    if (status_) return status_;
    int status = 0;
    pid_t rc;
    while ((rc = ::waitpid(pid_, &status, WNOHANG)) < 0) {
        if (errno != EINTR) return fail(os_process_error(kWaitFailed, errno));
    }
    if (rc == 0) return std::optional<ExitStatus>();
    status_ = ExitStatus::from_wait_status(status);
    return status_;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    while (true) {
        auto done = try_wait();
        if (!done || *done) return done;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::optional<ExitStatus>();
        if (pidfd_) {
            pollfd fd{pidfd_.get(), POLLIN, 0};
            int wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
            if (::poll(&fd, 1, wait_ms) < 0 && errno != EINTR)
                return fail(os_process_error(kWaitFailed, errno));
        } else {
            // Kernels without pidfd: look again shortly.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

void ChildProcess::kill_tree() {
    if (!status_) kill_process_tree(pid_);
}

}  // namespace vexa
