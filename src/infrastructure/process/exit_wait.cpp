/*
 * Waits in a coroutine for a child to end without reaping it. It first waits for the child's exit
 * notifier to become readable. If there is no notifier, or that wait fails, it polls waitid every
 * 50 ms with WNOWAIT, so the child stays unreaped.
 */
#include "infrastructure/process/exit_wait.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vexa {

asio::awaitable<Result<void>> wait_for_exit(ChildProcess& child) {
    auto executor = co_await asio::this_coro::executor;
    if (child.exit_notifier() >= 0) {
        // Duplicated because the stream_descriptor closes the descriptor it owns when it is
        // destroyed, and the child keeps its own.
        int fd = ::fcntl(child.exit_notifier(), F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            asio::posix::stream_descriptor notifier(executor, fd);
            auto [error] = co_await notifier.async_wait(asio::posix::stream_descriptor::wait_read,
                                                        asio::experimental::as_tuple(asio::use_awaitable));
            // A failed wait falls through to polling instead of failing.
            if (!error) co_return Result<void>{};
        }
    }
    // No pidfd: look again shortly, without reaping.
    asio::steady_timer timer(executor);
    while (true) {
        siginfo_t info{};
        // With WNOHANG the call returns at once, and si_pid stays 0 (info is zeroed) while the
        // child still runs; after EINTR the loop sleeps and tries again.
        if (::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
            errno != EINTR)
            co_return fail(
                with_detail(new_app_error("wait_failed", "等待下载进程失败"), std::strerror(errno)));
        if (info.si_pid != 0) co_return Result<void>{};
        timer.expires_after(std::chrono::milliseconds(50));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace vexa
