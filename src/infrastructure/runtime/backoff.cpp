/*
 * Suspends a coroutine on a steady timer bound to its own executor; the timer lives in the
 * coroutine frame until the wait ends.
 */
#include "infrastructure/runtime/backoff.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vexa {

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vexa
