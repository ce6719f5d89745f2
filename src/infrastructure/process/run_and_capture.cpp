/*
 * Runs a child and loops on poll() over its stdout and stderr pipes, its exit notifier and the
 * stop wakeup until both pipes reach end of file and the child is reaped. Each pass first checks
 * the deadline and the stop token, either of which kills the process tree. It then reads once from
 * each readable pipe through drain_once and asks try_wait for the exit status.
 */
#include "infrastructure/process/run_and_capture.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <optional>

#include "infrastructure/process/child_process.h"
#include "infrastructure/process/process_error.h"
#include "infrastructure/process/stop_wakeup.h"

namespace vexa {
namespace {

using Clock = std::chrono::steady_clock;

// Reads what is available from `pipe` and keeps it in `sink` up to `limit`
// bytes; closes the pipe at its end.
Result<void> drain_once(UniqueFd& pipe, std::string& sink, std::size_t limit, bool& cut) {
    // One read per call, at most 64 KiB, so a busy stream cannot starve the other within one pass.
    std::array<char, 64 * 1024> chunk;
    ssize_t n;
    while ((n = ::read(pipe.get(), chunk.data(), chunk.size())) < 0) {
        if (errno != EINTR) return fail(os_process_error(kReadFailed, errno));
    }
    // A zero-byte read is end of file: resetting closes the pipe, and with its descriptor gone the
    // loop no longer watches it.
    if (n == 0)
        pipe.reset();
    else {
        // Room never goes below zero. With a limit of 100, 90 bytes kept and 30 read, room is 10:
        // 10 bytes are appended and cut is set.
        const std::size_t room = limit - std::min(limit, sink.size());
        const auto read = static_cast<std::size_t>(n);
        sink.append(chunk.data(), std::min(room, read));
        if (read > room) cut = true;
    }
    return {};
}

// Clamps to the latest time point when now plus the limit would overflow, which kNoTimeLimit
// always does.
Clock::time_point deadline_after(std::chrono::milliseconds limit) {
    const auto now = Clock::now();
    if (limit >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + limit;
}

int poll_timeout(Clock::time_point deadline, bool need_tick) {
    // Rounds up so that a remainder of 0.4 ms waits 1 ms instead of truncating to 0 and spinning.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Without a pidfd, the exit is noticed by looking again shortly.
    if (need_tick) left = std::min(left, std::chrono::milliseconds(10));
    // A passed deadline gives 0, so poll returns at once and the next pass times out.
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

}  // namespace

Result<CapturedOutput> run_and_capture(const ProcessLaunch& launch, std::chrono::milliseconds time_limit,
                                       std::size_t max_bytes_per_stream, std::stop_token stop) {
    // Taken before the spawn, so the start counts against the limit.
    const auto deadline = deadline_after(time_limit);
    StopWakeup stop_wakeup(stop);
    if (stop_wakeup.error() != 0) return fail(os_process_error(kSpawnFailed, stop_wakeup.error()));
    if (stop.stop_requested()) return fail(process_stopped_error());
    // A stop during the start ends the start.
    auto child = spawn_process(launch, stop);
    if (!child) return fail(child.error());

    CapturedOutput output;
    UniqueFd& out = child->stdout_pipe();
    UniqueFd& err = child->stderr_pipe();
    bool exited = false;

    // A grandchild holding a pipe open keeps this loop going after the child is reaped, until the
    // deadline.
    while (out || err || !exited) {
        if (Clock::now() >= deadline) {
            // The group outlives a reaped leader while a grandchild holds
            // the pipes, so kill it either way; ~ChildProcess reaps.
            kill_process_tree(child->pid());
            return fail(process_timeout_error());
        }
        if (stop.stop_requested()) {
            kill_process_tree(child->pid());
            return fail(process_stopped_error());
        }
        std::array<pollfd, 4> fds{};
        std::size_t count = 0;
        auto watch = [&](int fd) {
            if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
        };
        watch(out.get());
        watch(err.get());
        if (!exited) watch(child->exit_notifier());
        watch(stop_wakeup.fd());
        // Without a pidfd, nothing wakes poll on exit, so it is capped at 10 ms.
        const bool need_tick = !exited && child->exit_notifier() < 0;

        // EINTR just starts another pass.
        if (::poll(fds.data(), count, poll_timeout(deadline, need_tick)) < 0 && errno != EINTR)
            return fail(os_process_error(kWaitFailed, errno));

        for (std::size_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            // Only pipe entries are read; the exit notifier and stop wakeup merely end the poll,
            // and the checks that follow handle them.
            if (fds[i].fd == out.get()) {
                if (auto r = drain_once(out, output.stdout_bytes, max_bytes_per_stream, output.stdout_cut);
                    !r)
                    return fail(r.error());
            } else if (fds[i].fd == err.get()) {
                if (auto r = drain_once(err, output.stderr_bytes, max_bytes_per_stream, output.stderr_cut);
                    !r)
                    return fail(r.error());
            }
        }
        if (!exited) {
            auto status = child->try_wait();
            if (!status) return fail(status.error());
            if (*status) {
                // The status is kept, but the loop goes on until both pipes are closed.
                output.status = **status;
                exited = true;
            }
        }
    }
    return output;
}

}  // namespace vexa
