#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "infrastructure/runtime/meeting.h"

namespace vexa {

// The value of the step `make_step` starts (an awaitable), unless `stop` is
// requested first: then nothing, at once. A step is not begun once the stop
// is seen; one that a stop meets as it begins goes on to its end by itself.
// The step may wait on a mount that stopped answering, or for a thread that
// such work holds; given up on, it goes on to its end on its own, and its
// value (which cleans up after itself) goes when it ends. An exception of the
// step reaches the caller when it still waits.
template <class MakeStep>
asio::awaitable<std::optional<typename std::invoke_result_t<MakeStep&>::value_type>> until_stopped(
    std::stop_token stop, MakeStep make_step) {
    using T = typename std::invoke_result_t<MakeStep&>::value_type;
    if (stop.stop_requested()) co_return std::nullopt;
    auto executor = co_await asio::this_coro::executor;
    // The step's end and the stop, whichever comes first, answer.
    auto meeting = std::make_shared<Meeting<std::optional<T>>>(executor);
    auto step = [meeting, make_step = std::move(make_step)]() mutable -> asio::awaitable<void> {
        try {
            meeting->give(std::optional<T>(std::in_place, co_await make_step()));
        } catch (...) {
            meeting->give_error(std::current_exception());
        }
    };
    asio::co_spawn(executor, std::move(step), asio::detached);
    std::stop_callback on_stop(stop, [meeting] { meeting->give(std::nullopt); });
    co_return co_await meeting->take();
}

}  // namespace vexa
