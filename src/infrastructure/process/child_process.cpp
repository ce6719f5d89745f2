/*
 * Starts child processes through spawn_child and owns them until they are reaped. spawn_process
 * checks that the program path is absolute, then wraps the pid and the captured pipes in a
 * ChildProcess, which also opens a pidfd when the kernel offers one. wait, try_wait and wait_for
 * record the first exit status they see in status_. After that, later waits answer at once, and
 * kill_tree and the destructor no longer signal a pid that may have been reused. An unreaped
 * object that is dropped or overwritten kills its group and blocks until the child is reaped.
 */
#include "infrastructure/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
#include "infrastructure/process/process_error.h"

namespace vexa {
namespace {

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // pidfd_open is called through syscall(2). When it fails, the descriptor stays invalid and
    // wait_for falls back to sleeping between checks.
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

Result<ChildProcess> spawn_process(const ProcessLaunch& launch, std::stop_token stop) {
    // A relative name would resolve against the working directory, where
    // anyone who can write there could plant a program.
    if (!launch.program.is_absolute())
        return fail(process_error(kSpawnFailed, "program path is not absolute: " + launch.program.string()));
    auto child = spawn_child(launch, std::move(stop));
    if (!child) return fail(child.error());
    return ChildProcess(child->pid, std::move(child->stdout_read), std::move(child->stderr_read));
}

void kill_process_tree(pid_t pid) {
    // kill(-pid) addresses the group whose id is pid. A pid of 0 or 1 would reach this program's
    // own group or every process, so such values are refused.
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
        // The child this object held is killed and reaped before it takes over another one.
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
    // waitpid is restarted whenever a signal interrupts it.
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
    // rc 0 means the child is still running, so nothing is recorded.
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
        // The remaining time is rounded up, so 0.4 ms left still gives a 1 ms wait instead of a
        // zero-length poll.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::optional<ExitStatus>();
        if (pidfd_) {
            pollfd fd{pidfd_.get(), POLLIN, 0};
            int wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
            // poll only waits for the pidfd to become readable. The next try_wait in the loop does
            // the reaping, and an interrupted poll simply goes round again.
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
