#include "infrastructure/process/start_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "child_guard/start_report.h"
#include "infrastructure/process/proc_files.h"
#include "infrastructure/process/process_error.h"
#include "infrastructure/process/stop_wakeup.h"
#include "infrastructure/runtime/silence.h"

namespace vexa {
namespace {

using child_guard::kFolderEntered;

// Waits at most `bound` for the child `pid` to end, and reaps it then.
bool reap_within(pid_t pid, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + bound;
#ifdef SYS_pidfd_open
    UniqueFd exit_notifier(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    UniqueFd exit_notifier;
#endif
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        if (exit_notifier) {
            pollfd fd{exit_notifier.get(), POLLIN, 0};
            (void)::poll(&fd, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

// The processes whose parent is `pid`, as the kernel lists them.
std::vector<pid_t> children_of(pid_t pid) {
    const std::string name = "task/" + std::to_string(pid) + "/children";
    std::vector<pid_t> children;
    if (auto text = read_proc_file(pid, name.c_str())) {
        std::istringstream listed(*text);
        for (pid_t child; listed >> child;) children.push_back(child);
    }
    return children;
}

// How long a killed start is waited for before it is left to a thread of its
// own: a kill ends a call on a mount that does not answer at once, unless
// the mount cannot be interrupted.
constexpr std::chrono::milliseconds kKilledStartBound{2000};

// Ends a child whose start was given up, and reaps it. Under a guard, the
// guard's own child is the one that waits in its start: killed first, it is
// reaped by the guard, which then ends as it did; only then, or when that
// does not happen, is the whole group killed. A child that a kill cannot end
// (a mount that takes no interruption) is reaped by a thread of its own
// whenever it ends, so no caller waits for it.
void end_unstarted(const StartedChild& started) {
    const pid_t pid = started.child.pid;
    if (started.guarded) {
        for (const pid_t program : children_of(pid)) ::kill(program, SIGKILL);
        if (reap_within(pid, kKilledStartBound)) return;
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    if (reap_within(pid, kKilledStartBound)) return;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The path the kernel keeps for the open file `fd`, read from its own memory:
// nothing on the file's mount is looked at.
std::string descriptor_target(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return link;
    return std::string(target.data(), static_cast<std::size_t>(n));
}

// The processor time `pid` has used, while it can be read.
std::optional<std::chrono::nanoseconds> processor_time(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return std::nullopt;
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// The processor time the start has used so far: the child's, or under a
// guard its own child's once it has one (that child enters the folder and
// becomes the program; the guard itself wakes every second while it waits).
// It stays still while the start waits in a call that is not answered (a
// mount that does not answer) and moves on with every answer, however slow.
std::chrono::nanoseconds start_work(const StartedChild& started) {
    if (started.guarded) {
        if (const auto programs = children_of(started.child.pid); !programs.empty()) {
            std::chrono::nanoseconds total{};
            for (const pid_t program : programs)
                total += processor_time(program).value_or(std::chrono::nanoseconds{});
            return total;
        }
    }
    return processor_time(started.child.pid).value_or(std::chrono::nanoseconds{});
}

// How often a start's work is looked at.
constexpr std::chrono::milliseconds kStartLookInterval{100};

}  // namespace

Result<SpawnedChild> await_start(StartedChild started, const std::string& program,
                                 std::chrono::milliseconds limit, const std::stop_token& stop) {
    using Clock = std::chrono::steady_clock;
    StopWakeup wakeup(stop);
    if (wakeup.error() != 0) {
        end_unstarted(started);
        return fail(os_process_error(kSpawnFailed, wakeup.error()));
    }
    // The limit counts only silence: a start on a mount that answers slowly
    // takes as long as its calls take.
    StartSilence silence(start_work(started), Clock::now());
    bool in_folder = false;
    for (;;) {
        if (stop.stop_requested()) {
            end_unstarted(started);
            return fail(process_stopped_error());
        }
        silence.look(start_work(started), Clock::now());
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(limit - silence.silent_for(Clock::now()));
        if (left.count() <= 0) {
            end_unstarted(started);
            // The folder's name as the kernel keeps it: nothing is looked at.
            if (started.folder >= 0 && !in_folder)
                return fail(folder_unanswered_error(descriptor_target(started.folder), limit));
            return fail(start_unanswered_error(program, limit));
        }
        std::array<pollfd, 2> fds{pollfd{started.report.get(), POLLIN, 0}, pollfd{wakeup.fd(), POLLIN, 0}};
        const nfds_t count = wakeup.fd() >= 0 ? 2 : 1;
        const int wait_ms = static_cast<int>(std::min(left, kStartLookInterval).count());
        if (::poll(fds.data(), count, wait_ms) < 0 && errno != EINTR) {
            const int error = errno;
            end_unstarted(started);
            return fail(os_process_error(kSpawnFailed, error));
        }
        if (fds[0].revents == 0) continue;
        int exec_error = 0;
        const ssize_t n = ::read(started.report.get(), &exec_error, sizeof(exec_error));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return std::move(started.child);
        if (n == sizeof(exec_error) && exec_error == kFolderEntered) {
            in_folder = true;
            continue;
        }
        // The child said why its program could not start, and has ended.
        if (!reap_within(started.child.pid, kKilledStartBound)) end_unstarted(started);
        return fail(os_process_error(kSpawnFailed, n > 0 ? exec_error : errno));
    }
}

}  // namespace vexa
