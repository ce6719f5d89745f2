#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace vexa {

// The value of the step `make_step` starts (an awaitable), unless `stop` is
// requested first: then nothing, at once. The step may wait on a mount that
// stopped answering, or for a thread that such work holds; given up on, it
// goes on to its end on its own, and its value (which cleans up after
// itself) goes when it ends. An exception of the step reaches the caller
// when it still waits.
template <class MakeStep>
asio::awaitable<std::optional<typename std::invoke_result_t<MakeStep&>::value_type>> until_stopped(
    std::stop_token stop, MakeStep make_step) {
    using T = typename std::invoke_result_t<MakeStep&>::value_type;
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    // The step's end and the stop, whichever comes first, wake the caller.
    struct Meeting {
        explicit Meeting(asio::any_io_executor executor) : signal(std::move(executor), 1) {}
        std::mutex mutex;
        std::optional<T> value;
        std::exception_ptr error;
        bool ended = false;
        Signal signal;
    };
    if (stop.stop_requested()) co_return std::nullopt;
    auto executor = co_await asio::this_coro::executor;
    auto meeting = std::make_shared<Meeting>(executor);
    auto step = [meeting, make_step = std::move(make_step)]() mutable -> asio::awaitable<void> {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await make_step());
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(meeting->mutex);
            meeting->value = std::move(value);
            meeting->error = error;
            meeting->ended = true;
        }
        meeting->signal.try_send(asio::error_code{}, true);
    };
    asio::co_spawn(executor, std::move(step), asio::detached);
    {
        std::stop_callback on_stop(stop, [meeting] { meeting->signal.try_send(asio::error_code{}, true); });
        co_await meeting->signal.async_receive(asio::use_awaitable);
    }
    std::lock_guard lock(meeting->mutex);
    if (!meeting->ended) co_return std::nullopt;
    if (meeting->error) std::rethrow_exception(meeting->error);
    co_return std::move(meeting->value);
}

}  // namespace vexa
