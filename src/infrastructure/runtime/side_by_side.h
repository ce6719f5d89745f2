#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vexa {

namespace side_by_side_detail {

template <class Executor, class Work>
auto spawn_on(Executor pool, Work work) {
    using Value = std::invoke_result_t<Work&>;
    auto task = [work = std::move(work)]() mutable -> asio::awaitable<Value> { co_return work(); };
    return asio::co_spawn(pool, std::move(task), asio::experimental::deferred);
}

// The group answers (order, error 0, value 0, error 1, value 1, ...).
template <class Answer, std::size_t... I>
auto values_of(Answer& answer, std::index_sequence<I...>) {
    for (const std::exception_ptr& error : {std::get<1 + 2 * I>(answer)...})
        if (error) std::rethrow_exception(error);
    return std::make_tuple(std::move(std::get<2 + 2 * I>(answer))...);
}

}  // namespace side_by_side_detail

// Runs each blocking function at once on its own thread of the pool and
// resumes when all have returned, with their values in the order given. A
// function that throws does not stop the others; the first exception (in the
// order given) is rethrown once all have ended.
template <class Executor, class... Work>
asio::awaitable<std::tuple<std::invoke_result_t<Work&>...>> run_side_by_side(Executor pool, Work... work) {
    auto group =
        asio::experimental::make_parallel_group(side_by_side_detail::spawn_on(pool, std::move(work))...);
    auto answer = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    co_return side_by_side_detail::values_of(answer, std::index_sequence_for<Work...>{});
}

}  // namespace vexa
