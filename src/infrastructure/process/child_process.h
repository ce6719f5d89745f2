#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stop_token>

#include "infrastructure/process/exit_status.h"
#include "infrastructure/process/process_launch.h"
#include "infrastructure/process/unique_fd.h"
#include "models/app_error.h"

namespace vexa {

// A started child process. The child leads a process group of its own, so
// its whole tree can be killed at once. The object always reaps the child:
// when it is dropped before wait() has seen the exit, it kills the group and
// waits for the child.
//
// One thread owns the object. Another thread that has to stop the child
// (a cancel) calls kill_process_tree(pid()) instead of touching the object.
class ChildProcess {
  public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Read ends of the captured streams; invalid when the stream was
    // discarded or has been taken.
    UniqueFd& stdout_pipe() { return stdout_; }
    UniqueFd& stderr_pipe() { return stderr_; }
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // Blocks until the child has ended and reaps it. Later calls return the
    // same status.
    Result<ExitStatus> wait();

    // Reaps the child if it has ended; nothing while it still runs.
    Result<std::optional<ExitStatus>> try_wait();

    // Like wait(), but gives up after `timeout` and then answers nothing.
    Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);

    // Kills the child's process group unless the child has been reaped.
    void kill_tree();

    bool reaped() const { return status_.has_value(); }

    // A descriptor that becomes readable when the child ends, for poll();
    // invalid when the kernel offers none.
    int exit_notifier() const { return pidfd_.get(); }

  private:
    friend Result<ChildProcess> spawn_process(const ProcessLaunch& launch, std::stop_token stop);
    ChildProcess(pid_t pid, UniqueFd stdout_pipe, UniqueFd stderr_pipe);

    void reap_now() noexcept;

    pid_t pid_ = -1;
    UniqueFd stdout_;
    UniqueFd stderr_;
    UniqueFd pidfd_;
    std::optional<ExitStatus> status_;
};

// Starts `launch` with stdin from /dev/null, stdout and stderr piped or sent to
// /dev/null, no other descriptor inherited, a fresh process group and the
// default signal mask and dispositions. Its group ends with this program
// unless `launch.die_with_parent` is off. Answers once the child has become
// its program: a start that has not within `launch.start_limit` (its file or
// its interpreter on a mount that does not answer) is given up with
// `start_unanswered`, and a stop asked of `stop` meanwhile gives it up at
// once with `process_stopped`; the child is killed and reaped either way
// (spawn_child).
Result<ChildProcess> spawn_process(const ProcessLaunch& launch, std::stop_token stop = {});

// Sends SIGKILL to the process group led by `pid`, which takes the child and
// everything it started that stayed in its group. Reports nothing: a group
// that is already gone is not an error. Ignores pids that would address more
// than one child's group (0, 1, negative).
void kill_process_tree(pid_t pid);

}  // namespace vexa
