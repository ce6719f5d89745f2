#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

#include "infrastructure/runtime/hanging_places.h"
#include "infrastructure/runtime/path_stall.h"
#include "infrastructure/runtime/runtime.h"

namespace vexa {

// How long a caller waits for work on one of the user's paths (a folder to
// create or look at, files to delete) before it answers that the path does
// not answer. Local disks answer in far less; a network share that has not
// answered for this long is taken to hang.
inline constexpr std::chrono::milliseconds kPathAnswerLimit{5000};

namespace path_call_detail {

// Where the work and its caller meet: the first of the work and the timer
// to end wakes the caller.
template <class T>
struct Meeting {
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    explicit Meeting(asio::any_io_executor executor) : signal(std::move(executor), 1) {}
    std::mutex mutex;
    bool ended = false;
    std::optional<T> value;
    std::exception_ptr error;
    HangingPlaces::Mark mark;  // held while the work goes on without its caller
    Signal signal;
};

// Runs on the share: the work, then its value for a caller that still waits,
// or the end of the mark that its given-up caller left.
template <class T, class Work>
void run_and_hand_over(const std::shared_ptr<Meeting<T>>& meeting, Work& work) {
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value.emplace(work());
    } catch (...) {
        error = std::current_exception();
    }
    HangingPlaces::Mark mark;  // dropped outside the lock: the place answers again
    {
        std::lock_guard lock(meeting->mutex);
        meeting->ended = true;
        meeting->value = std::move(value);
        meeting->error = error;
        mark = std::move(meeting->mark);
    }
    meeting->signal.try_send(asio::error_code{}, true);
}

// The caller's answer once woken: the value when the work has ended, else a
// stall, the place marked until the work ends.
template <class T>
tl::expected<T, PathStall> settle(Meeting<T>& meeting, HangingPlaces& places, const std::string& path) {
    std::string place;
    for (;;) {
        std::unique_lock lock(meeting.mutex);
        if (meeting.ended) {
            if (meeting.error) std::rethrow_exception(meeting.error);
            return std::move(*meeting.value);
        }
        if (!place.empty()) {
            meeting.mark = places.mark(place);
            return tl::unexpected(PathStall{std::move(place), false, {}});
        }
        lock.unlock();
        place = HangingPlaces::place_of(path);  // reads the mount table: not under the lock
    }
}

}  // namespace path_call_detail

// Runs `work` (a look at or a change of `path`, absolute and in normal form)
// on the share of `kind` and waits for it at most `limit`. Past the limit the
// caller gets a PathStall and the work goes on to its end, its value dropped;
// until it has ended, the path's place (HangingPlaces) is known not to
// answer, and every call on a path there is refused at once, without taking
// a thread. An exception of `work` reaches the caller when it still waits.
template <class Work>
asio::awaitable<tl::expected<std::invoke_result_t<Work&>, PathStall>> run_on_path(
    Runtime& runtime, BlockingKind kind, std::string path, std::chrono::milliseconds limit, Work work) {
    using T = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<T>, "work on a path answers a value");
    using Meeting = path_call_detail::Meeting<T>;
    HangingPlaces& places = runtime.hanging_places();
    if (auto known = places.find(path))
        co_return tl::unexpected(PathStall{known->path, true, known->silent_for});

    auto meeting = std::make_shared<Meeting>(co_await asio::this_coro::executor);
    runtime.share(kind).post([meeting, work = std::move(work)]() mutable {
        path_call_detail::run_and_hand_over<T>(meeting, work);
    });
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    timer.async_wait([meeting](asio::error_code) { meeting->signal.try_send(asio::error_code{}, true); });
    co_await meeting->signal.async_receive(asio::use_awaitable);
    timer.cancel();
    co_return path_call_detail::settle(*meeting, places, path);
}

}  // namespace vexa
