#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

#include "infrastructure/runtime/blocking_kind.h"
#include "infrastructure/runtime/blocking_share.h"
#include "infrastructure/runtime/hanging_places.h"
#include "infrastructure/runtime/meeting.h"
#include "infrastructure/runtime/path_stall.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/runtime/silence.h"
#include "infrastructure/runtime/thread_clock.h"

namespace vexa {

// What run_on_path does with work on a place known not to answer.
enum class OnHangingPlace {
    refuse,     // answers at once, the work is not done
    hand_over,  // the work is still done once the place answers (the caller is committed to it)
};

namespace path_call_detail {

using Clock = std::chrono::steady_clock;

// One call on a user's path, from its start to its end whether its caller
// still waits or not: where it stands, for its judge (path_judge.cpp), and
// where its caller meets it. The answer is none when the work ended (its
// value kept by the caller's side), else why it gave none.
struct PathCall {
    enum class Phase {
        to_locate,  // waits for a thread of its share to work out where its path leads
        locating,   // on a thread, following the path's links
        in_lane,    // waits for its turn behind other calls on its place
        in_share,   // its turn has come; it waits for a thread of its share
        running,    // on a thread
    };
    PathCall(asio::any_io_executor executor, std::function<void()> run_work)
        : work(std::move(run_work)), answer(std::move(executor)) {}

    // Moves to `next`; a phase at work on the file system is entered on the
    // thread that does the work, whose clock then tells whether it is answered.
    void enter(Phase next);

    std::function<void()> work;  // runs the work and keeps its value; may throw
    std::mutex mutex;
    const Clock::time_point asked = Clock::now();
    Phase phase = Phase::to_locate;
    Clock::time_point phase_since = asked;
    std::optional<ThreadClock> worker;  // the thread at work, while locating or running
    bool ended = false;
    std::string looking_at;                           // the component the walk of the path looks at
    std::optional<HangingPlaces::Location> location;  // where the path leads, once known
    bool caller_gone = false;                         // the judge gave up for the caller
    HangingPlaces::Mark mark;                         // held while the work is silent past the limit
    BlockingShare::Abandonment abandoned;             // held while it goes on without its caller on a thread
    Meeting<std::optional<PathStall>> answer;
};

// Hands the call to the share of `kind` (where it works out where its path
// leads, then takes its turn there) and starts its judge.
void begin(const std::shared_ptr<PathCall>& call, Runtime& runtime, BlockingKind kind, std::string path,
           std::chrono::milliseconds limit, OnHangingPlace on_hanging);

}  // namespace path_call_detail

// Runs `work` (a look at or a change of `path`, absolute and in normal form)
// on the share of `kind`, and waits for it as long as the file system answers
// it: the caller hears that the path does not answer once the work has been
// at work for `limit` with none of its calls answered (however long it took
// in all; CallSilence), or once it has waited the limit for its turn there
// while its place is known not to answer. Where the path leads (its links)
// is worked out there too, under the same rule: a call whose path leads into
// a place known not to answer (HangingPlaces) is refused, and so is one whose
// path as written does, at once, without a thread. The caller's PathStall
// names the place to blame (the mount along the path that did not answer a
// look of its own, else the path); the work goes on to its end, its value
// dropped, and until it is answered again that place is known not to answer.
// The thread the work holds no longer counts against its share's
// (BlockingShare::abandon). At most kCallsPerPlace calls on one place run at
// once; the others wait for their turn without a thread, and still run once
// it comes when their callers have given up. With OnHangingPlace::hand_over,
// work on a known place is not refused but waited for as any other. An
// exception of `work` reaches the caller when it still waits.
template <class Work>
asio::awaitable<tl::expected<std::invoke_result_t<Work&>, PathStall>> run_on_path(
    Runtime& runtime, BlockingKind kind, std::string path, std::chrono::milliseconds limit, Work work,
    OnHangingPlace on_hanging = OnHangingPlace::refuse) {
    using T = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<T>, "work on a path answers a value");
    if (on_hanging == OnHangingPlace::refuse) {
        // The path as written and the mount table: nothing is looked at.
        if (auto known = runtime.hanging_places().known_before_looking(path))
            co_return tl::unexpected(PathStall{known->path, true, known->silent_for});
    }
    // The value is kept before the answer is given, and read only once it is.
    auto value = std::make_shared<std::optional<T>>();
    auto run = [value, work = std::make_shared<Work>(std::move(work))] { value->emplace((*work)()); };
    auto call =
        std::make_shared<path_call_detail::PathCall>(co_await asio::this_coro::executor, std::move(run));
    path_call_detail::begin(call, runtime, kind, std::move(path), limit, on_hanging);
    std::optional<PathStall> stall = co_await call->answer.take();
    if (stall) co_return tl::unexpected(std::move(*stall));
    co_return std::move(**value);
}

// A call on `place` that went past the limit outside run_on_path (a child
// that could not get into its folder, and was killed) makes it known not to
// answer from `since` on, until `look`, the same kind of call made again on
// the share of `kind`, is answered.
template <class Look>
void mark_until_answered(Runtime& runtime, BlockingKind kind, const std::string& place,
                         std::chrono::steady_clock::time_point since, Look look) {
    BlockingShare& share = runtime.share(kind);
    share.post([mark = runtime.hanging_places().mark(place, since), abandoned = share.abandon(),
                look = std::move(look)]() mutable { look(); });
}

}  // namespace vexa
