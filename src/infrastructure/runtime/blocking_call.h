#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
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

}  // namespace vexa
