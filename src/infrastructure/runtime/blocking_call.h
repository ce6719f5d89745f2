#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "infrastructure/runtime/blocking_share.h"

namespace vexa {

// Runs `work` (a callable that may block: a child process, a network
// transfer, a file on a user's path) on a share of the blocking pool
// (Runtime::blocking(kind)) and resumes the calling coroutine on its own
// executor with the result. The caller's thread is free meanwhile. `work` is
// moved into the call and lives until it ends.
template <class Executor, class Work>
asio::awaitable<std::invoke_result_t<Work&>> run_blocking(Executor pool, Work work) {
    using T = std::invoke_result_t<Work&>;
    // co_spawn keeps the callable alive and hands the outcome back through
    // the awaiting coroutine's executor, not the pool's. Its result must be
    // default-constructible, which a Result<T> need not be: it travels boxed.
    if constexpr (std::is_void_v<T>) {
        auto task = [work = std::move(work)]() mutable -> asio::awaitable<void> {
            work();
            co_return;
        };
        co_await asio::co_spawn(pool, std::move(task), asio::use_awaitable);
    } else {
        auto task = [work = std::move(work)]() mutable -> asio::awaitable<std::optional<T>> {
            co_return std::optional<T>(work());
        };
        std::optional<T> result = co_await asio::co_spawn(pool, std::move(task), asio::use_awaitable);
        co_return std::move(*result);
    }
}

// Like run_blocking, but the caller waits at most `limit`: past it the answer
// is nothing, and the work goes on to its end on its share, its value
// dropped. For looks at a user's path that must not hold up the caller when
// the path hangs. A `work` that throws answers nothing too.
template <class Executor, class Work>
asio::awaitable<std::optional<std::invoke_result_t<Work&>>> run_blocking_within(
    Executor pool, std::chrono::milliseconds limit, Work work) {
    using T = std::invoke_result_t<Work&>;
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    struct Meeting {
        explicit Meeting(asio::any_io_executor executor) : signal(std::move(executor), 1) {}
        std::mutex mutex;
        std::optional<T> value;
        bool settled = false;
        Signal signal;  // the first of the work and the timer to end sends
    };
    auto executor = co_await asio::this_coro::executor;
    auto meeting = std::make_shared<Meeting>(executor);
    asio::post(pool, [meeting, work = std::move(work)]() mutable {
        std::optional<T> value;
        try {
            value.emplace(work());
        } catch (...) {
        }
        {
            std::lock_guard lock(meeting->mutex);
            if (!meeting->settled) meeting->value = std::move(value);
            meeting->settled = true;
        }
        meeting->signal.try_send(asio::error_code{}, true);
    });
    asio::steady_timer timer(executor, limit);
    timer.async_wait([meeting](asio::error_code) {
        {
            std::lock_guard lock(meeting->mutex);
            meeting->settled = true;
        }
        meeting->signal.try_send(asio::error_code{}, true);
    });
    co_await meeting->signal.async_receive(asio::use_awaitable);
    timer.cancel();
    std::lock_guard lock(meeting->mutex);
    co_return std::move(meeting->value);
}

}  // namespace vexa
