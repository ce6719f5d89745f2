#include "infrastructure/runtime/path_call.h"

#include <exception>

#include "infrastructure/fs/followed_links.h"
#include "infrastructure/runtime/path_judge.h"
#include "infrastructure/runtime/place_lanes.h"

namespace vexa::path_call_detail {

void PathCall::enter(Phase next) {
    phase = next;
    phase_since = Clock::now();
    worker.reset();
    if (next == Phase::locating || next == Phase::running) worker = ThreadClock::of_this_thread();
}

namespace {

// Ends the call from the work's side: whatever the given-up caller left held
// is let go (outside the lock: the place answers again), and the caller, if
// it still waits, gets `stall` (none: the work's value).
void end_call(PathCall& call, std::unique_lock<std::mutex> lock, std::optional<PathStall> stall = {},
              std::exception_ptr error = nullptr) {
    call.ended = true;
    HangingPlaces::Mark mark = std::move(call.mark);
    BlockingShare::Abandonment abandoned = std::move(call.abandoned);
    lock.unlock();
    if (error)
        call.answer.give_error(std::move(error));
    else
        call.answer.give(std::move(stall));
}

// Hands the work over to the share, which counts it as abandoned from the
// start when its caller gave up while it waited for its turn.
void post_to_share(PathCall& call, BlockingShare& share, std::function<void()> run) {
    {
        std::lock_guard lock(call.mutex);
        call.enter(PathCall::Phase::in_share);
        if (call.caller_gone) call.abandoned = share.abandon();
    }
    share.post(std::move(run));
}

// Runs on the share: the work, then its answer for a caller that still
// waits, or the end of the mark that its silence left.
void run_and_hand_over(PathCall& call) {
    {
        std::lock_guard lock(call.mutex);
        call.enter(PathCall::Phase::running);
    }
    std::exception_ptr error;
    try {
        call.work();
    } catch (...) {
        error = std::current_exception();
    }
    end_call(call, std::unique_lock(call.mutex), std::nullopt, error);
}

struct Where {
    Runtime& runtime;
    BlockingShare& share;
    std::string path;
    OnHangingPlace on_hanging;
};

// Runs on the share: works out where the path leads (a look at the file
// system, under the caller's limit), refuses a known place, then waits for
// the turn on the place the path leads to and hands the work over. The walk
// looks at mounts that may stop answering only within a turn on them: one
// that stops before such a mount takes a turn there and goes on in it
// (`stopped`, whose lane's turn the call then holds). When it leads to the
// place whose turn it holds, the work runs in that turn; else the turn is
// given back for one on where it leads. Every turn taken is given back once.
void locate_and_enter(const std::shared_ptr<PathCall>& call, const std::shared_ptr<const Where>& where,
                      const std::shared_ptr<const HangingPlaces::Location>& stopped = nullptr,
                      std::size_t stops = 0) {
    PlaceLanes& lanes = where->runtime.place_lanes();
    auto give_back_turn = [&lanes, &stopped] {
        if (stopped) lanes.leave(stopped->lane);
    };
    {
        std::lock_guard lock(call->mutex);
        call->enter(PathCall::Phase::locating);
        if (stopped) {
            // The walk goes on at the component it stopped before: a caller
            // that gives up now blames by what the walk looks at.
            call->location.reset();
            call->looking_at = stopped->unfinished->reached;
        }
    }
    HangingPlaces::Location location;
    try {
        auto looking_at = [&call](const std::string& part) {
            std::lock_guard lock(call->mutex);
            call->looking_at = part;
        };
        HangingPlaces& places = where->runtime.hanging_places();
        location =
            stopped ? places.locate_within(*stopped, looking_at) : places.locate(where->path, looking_at);
    } catch (...) {  // out of memory: the caller hears of it
        end_call(*call, std::unique_lock(call->mutex), std::nullopt, std::current_exception());
        give_back_turn();
        return;
    }
    bool refused = where->on_hanging == OnHangingPlace::refuse && location.known;
    if (refused && stopped) {
        // Work that took its turn before its caller gave up goes on to its
        // end as any work given up on, though its place is now known (by its
        // own mark, or another's): only a caller that still waits is refused.
        std::lock_guard lock(call->mutex);
        refused = !call->caller_gone;
    }
    if (refused) {
        end_call(*call, std::unique_lock(call->mutex),
                 PathStall{location.known->path, true, location.known->silent_for});
        give_back_turn();
        return;
    }
    // A walk that goes from mount to mount for ever (a table that changes
    // under it) ends where it stands: its calls take the turns of the mount
    // it waits for.
    if (stops >= kMostLinkHops) location.unfinished.reset();
    if (stopped && location.lane == stopped->lane && !location.unfinished) {
        // It leads to the place whose turn it holds: the work runs in it, on this thread.
        {
            std::lock_guard lock(call->mutex);
            call->location = std::move(location);
        }
        run_and_hand_over(*call);
        give_back_turn();
        return;
    }
    auto located = std::make_shared<const HangingPlaces::Location>(std::move(location));
    {
        std::lock_guard lock(call->mutex);
        call->location = *located;
        call->enter(PathCall::Phase::in_lane);
        // This thread is let go; a turn that comes later takes one anew.
        call->abandoned.reset();
    }
    give_back_turn();
    lanes.enter(located->lane, [call, where, &lanes, located, stops] {
        post_to_share(*call, where->share, [call, where, &lanes, located, stops] {
            if (located->unfinished) {
                locate_and_enter(call, where, located, stops + 1);
                return;
            }
            run_and_hand_over(*call);
            lanes.leave(located->lane);
        });
    });
}

}  // namespace

void begin(const std::shared_ptr<PathCall>& call, Runtime& runtime, BlockingKind kind, std::string path,
           std::chrono::milliseconds limit, OnHangingPlace on_hanging) {
    BlockingShare& share = runtime.share(kind);
    auto where = std::make_shared<const Where>(Where{runtime, share, path, on_hanging});
    share.post([call, where] { locate_and_enter(call, where); });
    runtime.spawn("path call", judge(call, runtime, share, std::move(path), limit));
}

}  // namespace vexa::path_call_detail
