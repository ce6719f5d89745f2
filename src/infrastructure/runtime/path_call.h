#pragma once

#include <algorithm>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>
#include <vector>

#include "infrastructure/runtime/blocking_share.h"
#include "infrastructure/runtime/hanging_places.h"
#include "infrastructure/runtime/mount_probes.h"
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

// How long, at most, the caller of a call that has not answered gives the
// mounts its path passes through to answer a look of their own: the looks
// begin this long before its limit, so its answer names the mount that does
// not answer when the limit comes.
inline constexpr std::chrono::milliseconds kMountProbeWindow{1000};

namespace path_call_detail {

// Where the work and its caller meet: the first of the work and the timer
// to end wakes the caller.
template <class T>
struct Meeting {
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
    enum class Phase {
        to_locate,  // waits for a thread of its share to work out where its path leads
        locating,   // on a thread, following the path's links
        in_lane,    // waits for its turn behind other calls on its place
        in_share,   // its turn has come; it waits for a thread of its share
        running,    // on a thread
    };
    explicit Meeting(asio::any_io_executor executor) : signal(std::move(executor), 1) {}
    std::mutex mutex;
    Phase phase = Phase::to_locate;
    bool ended = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::optional<PathStall> refused;                 // the path led into a place known not to answer
    std::string looking_at;                           // the component the walk of the path looks at
    std::optional<HangingPlaces::Location> location;  // where the path leads, once known
    bool caller_gone = false;                         // the caller has stopped waiting
    HangingPlaces::Mark mark;                         // held while the work goes on without its caller
    BlockingShare::Abandonment abandoned;             // held while it does so on a thread of the share
    Signal signal;
};

// Ends the meeting from the work's side: whatever the given-up caller left
// held is let go (outside the lock: the place answers again), and the caller
// is woken.
template <class T>
void end_meeting(Meeting<T>& meeting, std::unique_lock<std::mutex> lock) {
    meeting.ended = true;
    HangingPlaces::Mark mark = std::move(meeting.mark);
    BlockingShare::Abandonment abandoned = std::move(meeting.abandoned);
    lock.unlock();
    meeting.signal.try_send(asio::error_code{}, true);
}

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
    std::unique_lock lock(meeting->mutex);
    meeting->value = std::move(value);
    meeting->error = error;
    end_meeting(*meeting, std::move(lock));
}

// Runs on the share: works out where the path leads (a look at the file
// system, under the caller's limit), refuses a known place, then waits for
// the turn on the place the path leads to and hands the work over. The walk
// looks at mounts that may stop answering only within a turn on them: one
// that stops before such a mount takes a turn there and goes on in it
// (`stopped`, whose lane's turn the call then holds). When it leads to the
// place whose turn it holds, the work runs in that turn; else the turn is
// given back for one on where it leads. Every turn taken is given back once.
template <class T, class Work>
void locate_and_enter(const std::shared_ptr<Meeting<T>>& meeting, const std::shared_ptr<Work>& work,
                      Runtime& runtime, BlockingShare& share, const std::string& path,
                      OnHangingPlace on_hanging,
                      const std::shared_ptr<const HangingPlaces::Location>& stopped = nullptr,
                      std::size_t stops = 0) {
    PlaceLanes& lanes = runtime.place_lanes();
    auto give_back_turn = [&lanes, &stopped] {
        if (stopped) lanes.leave(stopped->lane);
    };
    {
        std::lock_guard lock(meeting->mutex);
        meeting->phase = Meeting<T>::Phase::locating;
        if (stopped) {
            // The walk goes on at the component it stopped before: a caller
            // that gives up now blames by what the walk looks at.
            meeting->location.reset();
            meeting->looking_at = stopped->unfinished->reached;
        }
    }
    HangingPlaces::Location location;
    try {
        auto looking_at = [&meeting](const std::string& part) {
            std::lock_guard lock(meeting->mutex);
            meeting->looking_at = part;
        };
        HangingPlaces& places = runtime.hanging_places();
        location = stopped ? places.locate_within(*stopped, looking_at) : places.locate(path, looking_at);
    } catch (...) {  // out of memory: the caller hears of it
        std::unique_lock lock(meeting->mutex);
        meeting->error = std::current_exception();
        end_meeting(*meeting, std::move(lock));
        give_back_turn();
        return;
    }
    bool refused = on_hanging == OnHangingPlace::refuse && location.known;
    if (refused && stopped) {
        // Work that took its turn before its caller gave up goes on to its
        // end as any work given up on, though its place is now known (by its
        // own mark, or another's): only a caller that still waits is refused.
        std::lock_guard lock(meeting->mutex);
        refused = !meeting->caller_gone;
    }
    if (refused) {
        std::unique_lock lock(meeting->mutex);
        meeting->refused = PathStall{location.known->path, true, location.known->silent_for};
        end_meeting(*meeting, std::move(lock));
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
            std::lock_guard lock(meeting->mutex);
            meeting->location = std::move(location);
        }
        run_and_hand_over<T>(meeting, *work);
        give_back_turn();
        return;
    }
    auto located = std::make_shared<const HangingPlaces::Location>(std::move(location));
    {
        std::lock_guard lock(meeting->mutex);
        meeting->location = *located;
        meeting->phase = Meeting<T>::Phase::in_lane;
        // This thread is let go; a turn that comes later takes one anew.
        meeting->abandoned.reset();
    }
    give_back_turn();
    lanes.enter(located->lane, [meeting, work, &runtime, &share, &lanes, path, on_hanging, located, stops] {
        post_to_share(
            *meeting, share, [meeting, work, &runtime, &share, &lanes, path, on_hanging, located, stops] {
                if (located->unfinished) {
                    locate_and_enter<T>(meeting, work, runtime, share, path, on_hanging, located, stops + 1);
                    return;
                }
                run_and_hand_over<T>(meeting, *work);
                lanes.leave(located->lane);
            });
    });
}

// What a call still waiting holds a look at, as far as it is known: the
// path as it leads, the component its walk looks at, or the path as given.
template <class T>
std::pair<std::string, std::vector<std::string>> trouble_of(Meeting<T>& meeting, const HangingPlaces& places,
                                                            const std::string& path) {
    std::lock_guard lock(meeting.mutex);
    if (meeting.location) return {meeting.location->path, meeting.location->remote};
    const std::string& at = meeting.looking_at.empty() ? path : meeting.looking_at;
    return {at, places.remote_before_looking(at)};
}

using Probes = std::map<std::string, std::shared_ptr<const MountProbes::Probe>>;

// Starts the looks at the mounts in `remote` that have none yet.
inline bool probe_mounts(MountProbes& probes, const std::vector<std::string>& remote, Probes& started,
                         std::chrono::milliseconds window) {
    bool any = false;
    for (const auto& mount : remote)
        if (!started.contains(mount)) {
            started.emplace(mount, probes.probe(mount, window));
            any = true;
        }
    return any;
}

// The caller's answer once its limit has come: the value when the work has
// ended, else a stall. Work that waited for a thread only was held up by
// other places and blames none. Otherwise the first mount along its path
// that did not answer a look of its own is blamed, or the path itself when
// every one did, and that place is marked until the work ends. Work given up
// on no longer counts against its share's threads, so it holds up no later
// work there.
template <class T>
asio::awaitable<tl::expected<T, PathStall>> settle(std::shared_ptr<Meeting<T>> meeting, Runtime& runtime,
                                                   BlockingShare& share, std::string path, Probes probes,
                                                   std::chrono::milliseconds window,
                                                   std::chrono::steady_clock::time_point began) {
    {
        std::lock_guard lock(meeting->mutex);
        if (meeting->ended) {
            if (meeting->error) std::rethrow_exception(meeting->error);
            if (meeting->refused) co_return tl::unexpected(std::move(*meeting->refused));
            co_return std::move(*meeting->value);
        }
        meeting->caller_gone = true;
        using Phase = typename Meeting<T>::Phase;
        if (meeting->phase != Phase::in_lane) meeting->abandoned = share.abandon();
        if (meeting->phase == Phase::to_locate || meeting->phase == Phase::in_share) {
            PathStall stall;
            stall.no_thread = true;
            co_return tl::unexpected(std::move(stall));
        }
    }
    HangingPlaces& places = runtime.hanging_places();
    auto [trouble, remote] = trouble_of(*meeting, places, path);
    if (probe_mounts(runtime.mount_probes(), remote, probes, window)) {
        asio::steady_timer timer(co_await asio::this_coro::executor, window);
        co_await timer.async_wait(asio::use_awaitable);
    }
    std::string blamed = HangingPlaces::blame(trouble, remote, [&probes](const std::string& mount) {
        auto found = probes.find(mount);
        return found != probes.end() && found->second->ended;
    });
    HangingPlaces::Mark mark = places.mark(blamed, began);
    {
        std::lock_guard lock(meeting->mutex);
        // Work that ended meanwhile holds its place no more: the mark goes at once.
        if (!meeting->ended) meeting->mark = std::move(mark);
    }
    co_return tl::unexpected(PathStall{std::move(blamed), false, {}});
}

}  // namespace path_call_detail

// Runs `work` (a look at or a change of `path`, absolute and in normal form)
// on the share of `kind` and waits for it at most `limit`. Where the path
// leads (its links) is worked out there too, under the limit: a call whose
// path leads into a place known not to answer (HangingPlaces) is refused,
// and so is one whose path as written does, at once, without a thread.
// Past the limit the caller gets a PathStall naming the place to blame (the
// mount along the path that did not answer a look of its own, else the path)
// and the work goes on to its end, its value dropped; until it has ended,
// that place is known not to answer. The thread the work holds no longer
// counts against its share's (BlockingShare::abandon). At most
// kCallsPerPlace calls on one place run at once; the others wait for their
// turn without a thread, and still run once it comes when their callers
// have given up. With OnHangingPlace::hand_over, work on a known place is
// not refused but waited for as any other. An exception of `work` reaches
// the caller when it still waits.
template <class Work>
asio::awaitable<tl::expected<std::invoke_result_t<Work&>, PathStall>> run_on_path(
    Runtime& runtime, BlockingKind kind, std::string path, std::chrono::milliseconds limit, Work work,
    OnHangingPlace on_hanging = OnHangingPlace::refuse) {
    using T = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<T>, "work on a path answers a value");
    using Meeting = path_call_detail::Meeting<T>;
    const auto began = std::chrono::steady_clock::now();
    if (on_hanging == OnHangingPlace::refuse) {
        // The path as written and the mount table: nothing is looked at.
        if (auto known = runtime.hanging_places().known_before_looking(path))
            co_return tl::unexpected(PathStall{known->path, true, known->silent_for});
    }

    auto executor = co_await asio::this_coro::executor;
    auto meeting = std::make_shared<Meeting>(executor);
    auto shared_work = std::make_shared<Work>(std::move(work));
    BlockingShare& share = runtime.share(kind);
    share.post([meeting, shared_work, &runtime, &share, path, on_hanging] {
        path_call_detail::locate_and_enter<T>(meeting, shared_work, runtime, share, path, on_hanging);
    });

    // Before the limit, the mounts along the path are asked to answer a look
    // of their own, so the answer at the limit can say which one hangs.
    const std::chrono::milliseconds window = std::min(kMountProbeWindow, limit / 5);
    asio::steady_timer timer(executor, limit - window);
    timer.async_wait([meeting](asio::error_code) { meeting->signal.try_send(asio::error_code{}, true); });
    co_await meeting->signal.async_receive(asio::use_awaitable);
    path_call_detail::Probes probes;
    bool ended;
    {
        std::lock_guard lock(meeting->mutex);
        ended = meeting->ended;
    }
    if (!ended) {
        const auto remote = path_call_detail::trouble_of(*meeting, runtime.hanging_places(), path).second;
        path_call_detail::probe_mounts(runtime.mount_probes(), remote, probes, window);
        timer.expires_at(began + limit);
        timer.async_wait([meeting](asio::error_code) { meeting->signal.try_send(asio::error_code{}, true); });
        co_await meeting->signal.async_receive(asio::use_awaitable);
    }
    timer.cancel();
    co_return co_await path_call_detail::settle<T>(meeting, runtime, share, std::move(path),
                                                   std::move(probes), window, began);
}

}  // namespace vexa
