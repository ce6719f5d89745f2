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

#include "infrastructure/runtime/blocking_share.h"
#include "infrastructure/runtime/hanging_places.h"
#include "infrastructure/runtime/path_stall.h"
#include "infrastructure/runtime/place_lanes.h"
#include "infrastructure/runtime/runtime.h"

namespace vexa {

// How long a caller waits for work on one of the user's paths (a folder to
// create or look at, files to delete) before it answers that the path does
// not answer. Local disks answer in far less; a network share that has not
// answered for this long is taken to hang.
inline constexpr std::chrono::milliseconds kPathAnswerLimit{5000};

// What run_on_path does with work on a place known not to answer.
enum class OnHangingPlace {
    refuse,     // answers at once, the work is not done
    hand_over,  // the work is still done once the place answers (the caller is committed to it)
};

namespace path_call_detail {

// Where the work and its caller meet: the first of the work and the timer
// to end wakes the caller.
template <class T>
struct Meeting {
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    enum class Phase {
        in_lane,   // waits for its turn behind other calls on its place
        in_share,  // its turn has come; it waits for a thread of its share
        running,   // on a thread
    };
    explicit Meeting(asio::any_io_executor executor) : signal(std::move(executor), 1) {}
    std::mutex mutex;
    Phase phase = Phase::in_lane;
    bool ended = false;
    std::optional<T> value;
    std::exception_ptr error;
    bool caller_gone = false;              // the caller has stopped waiting
    HangingPlaces::Mark mark;              // held while the work goes on without its caller
    BlockingShare::Abandonment abandoned;  // held while it does so posted to the share
    Signal signal;
};

// Hands the work over to the share, which counts it as abandoned from the
// start when its caller gave up while it waited for its turn.
template <class T, class Run>
void post_to_share(Meeting<T>& meeting, BlockingShare& share, Run run) {
    {
        std::lock_guard lock(meeting.mutex);
        meeting.phase = Meeting<T>::Phase::in_share;
        if (meeting.caller_gone) meeting.abandoned = share.abandon();
    }
    share.post(std::move(run));
}

// Runs on the share: the work, then its value for a caller that still waits,
// or the end of the mark that its given-up caller left.
template <class T, class Work>
void run_and_hand_over(const std::shared_ptr<Meeting<T>>& meeting, Work& work) {
    {
        std::lock_guard lock(meeting->mutex);
        meeting->phase = Meeting<T>::Phase::running;
    }
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value.emplace(work());
    } catch (...) {
        error = std::current_exception();
    }
    HangingPlaces::Mark mark;  // dropped outside the lock: the place answers again
    BlockingShare::Abandonment abandoned;
    {
        std::lock_guard lock(meeting->mutex);
        meeting->ended = true;
        meeting->value = std::move(value);
        meeting->error = error;
        mark = std::move(meeting->mark);
        abandoned = std::move(meeting->abandoned);
    }
    meeting->signal.try_send(asio::error_code{}, true);
}

// The caller's answer once woken: the value when the work has ended, else a
// stall. Work that ran, or waited behind other calls on its place, did not
// answer there: the place is marked until the work ends. Work that waited
// for a thread only was held up by other places. Work given up on no longer
// counts against its share's threads, so it holds up no later work there.
template <class T>
tl::expected<T, PathStall> settle(Meeting<T>& meeting, HangingPlaces& places, BlockingShare& share,
                                  std::string place, std::chrono::steady_clock::time_point began) {
    std::lock_guard lock(meeting.mutex);
    if (meeting.ended) {
        if (meeting.error) std::rethrow_exception(meeting.error);
        return std::move(*meeting.value);
    }
    meeting.caller_gone = true;
    if (meeting.phase != Meeting<T>::Phase::in_lane) meeting.abandoned = share.abandon();
    if (meeting.phase == Meeting<T>::Phase::in_share) {
        PathStall stall;
        stall.no_thread = true;
        return tl::unexpected(std::move(stall));
    }
    meeting.mark = places.mark(place, began);
    return tl::unexpected(PathStall{std::move(place), false, {}});
}

}  // namespace path_call_detail

// Runs `work` (a look at or a change of `path`, absolute and in normal form)
// on the share of `kind` and waits for it at most `limit`. Past the limit the
// caller gets a PathStall and the work goes on to its end, its value dropped;
// until it has ended, the path's place (HangingPlaces) is known not to
// answer, and every call on a path that leads there (by whatever links) is
// refused at once, without taking a thread; the thread the work holds no
// longer counts against its share's (BlockingShare::abandon). At most
// kCallsPerPlace calls on one place run at once; the others wait for their
// turn without a thread, and still run once it comes when their callers
// have given up. With OnHangingPlace::hand_over, work on
// a known place is not refused but waited for as any other. An exception of
// `work` reaches the caller when it still waits.
template <class Work>
asio::awaitable<tl::expected<std::invoke_result_t<Work&>, PathStall>> run_on_path(
    Runtime& runtime, BlockingKind kind, std::string path, std::chrono::milliseconds limit, Work work,
    OnHangingPlace on_hanging = OnHangingPlace::refuse) {
    using T = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<T>, "work on a path answers a value");
    using Meeting = path_call_detail::Meeting<T>;
    const auto began = std::chrono::steady_clock::now();
    HangingPlaces& places = runtime.hanging_places();
    // Reads the mount table and looks only on mounts that answer at once,
    // never into another mount: it answers even when the path hangs.
    HangingPlaces::Location location = places.locate(path);
    if (on_hanging == OnHangingPlace::refuse && location.known)
        co_return tl::unexpected(PathStall{location.known->path, true, location.known->silent_for});

    std::string place = std::move(location.place);
    auto meeting = std::make_shared<Meeting>(co_await asio::this_coro::executor);
    auto shared_work = std::make_shared<Work>(std::move(work));
    BlockingShare& share = runtime.share(kind);
    PlaceLanes& lanes = runtime.place_lanes();
    lanes.enter(place, [meeting, shared_work, &share, &lanes, place] {
        path_call_detail::post_to_share(*meeting, share, [meeting, shared_work, &lanes, place] {
            path_call_detail::run_and_hand_over<T>(meeting, *shared_work);
            lanes.leave(place);
        });
    });
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    timer.async_wait([meeting](asio::error_code) { meeting->signal.try_send(asio::error_code{}, true); });
    co_await meeting->signal.async_receive(asio::use_awaitable);
    timer.cancel();
    co_return path_call_detail::settle(*meeting, places, share, std::move(place), began);
}

}  // namespace vexa
