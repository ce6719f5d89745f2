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
#include "infrastructure/runtime/thread_clock.h"

namespace vexa {

// How long a call on one of the user's paths (a folder to create or look at,
// files to delete) may wait in one call of the file system before its caller
// hears that the path does not answer. Local disks answer in far less; a
// network share that has left a call unanswered for this long is taken to
// hang, however slowly it answered before.
inline constexpr std::chrono::milliseconds kPathAnswerLimit{5000};

// What run_on_path does with work on a place known not to answer.
enum class OnHangingPlace {
    refuse,     // answers at once, the work is not done
    hand_over,  // the work is still done once the place answers (the caller is committed to it)
};

// How long the mounts a silent call's path passes through are given to
// answer a look of their own (a statfs of their root) before the call's
// limit: the looks begin this long before it, so the answer at the limit
// names the mount that does not answer. A mount that answers slowly, but
// within this, is not blamed.
inline std::chrono::milliseconds mount_probe_window(std::chrono::milliseconds limit) { return limit / 2; }

namespace path_call_detail {

using Clock = std::chrono::steady_clock;

// Where the work, its judge and its caller meet: the first of the work's
// end and the judge's verdict wakes the caller.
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

    // Moves to `next`; a phase at work on the file system is entered on the
    // thread that does the work, whose clock then tells whether it is answered.
    void enter(Phase next) {
        phase = next;
        phase_since = Clock::now();
        worker.reset();
        if (next == Phase::locating || next == Phase::running) worker = ThreadClock::of_this_thread();
    }

    std::mutex mutex;
    const Clock::time_point asked = Clock::now();
    Phase phase = Phase::to_locate;
    Clock::time_point phase_since = asked;
    std::optional<ThreadClock> worker;  // the thread at work, while locating or running
    bool ended = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::optional<PathStall> refused;                 // the path led into a place known not to answer
    std::optional<PathStall> verdict;                 // why the caller stopped waiting (the judge)
    std::string looking_at;                           // the component the walk of the path looks at
    std::optional<HangingPlaces::Location> location;  // where the path leads, once known
    bool caller_gone = false;                         // the caller has stopped waiting
    HangingPlaces::Mark mark;                         // held while the work is silent past the limit
    BlockingShare::Abandonment abandoned;             // held while it goes on without its caller on a thread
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
        meeting.enter(Meeting<T>::Phase::in_share);
        if (meeting.caller_gone) meeting.abandoned = share.abandon();
    }
    share.post(std::move(run));
}

// Runs on the share: the work, then its value for a caller that still waits,
// or the end of the mark that its silence left.
template <class T, class Work>
void run_and_hand_over(const std::shared_ptr<Meeting<T>>& meeting, Work& work) {
    {
        std::lock_guard lock(meeting->mutex);
        meeting->enter(Meeting<T>::Phase::running);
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
        meeting->enter(Meeting<T>::Phase::locating);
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
        meeting->enter(Meeting<T>::Phase::in_lane);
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

// What a call holds a look at, as far as it is known: the path as it
// leads, the component its walk looks at, or the path as given. Under the
// meeting's lock.
template <class T>
std::pair<std::string, std::vector<std::string>> trouble_of(const Meeting<T>& meeting,
                                                            const HangingPlaces& places,
                                                            const std::string& path) {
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

// How long the work has been silent: since its phase began, or since its
// thread last moved on (an answered call moves it on, a call that waits for
// a mount does not).
class Silence {
  public:
    // Looks at the work's thread now: true when it moved on since the last look.
    bool heard(const std::optional<ThreadClock>& worker, Clock::time_point phase_since,
               Clock::time_point now) {
        std::optional<std::chrono::nanoseconds> used = worker ? worker->used() : std::nullopt;
        if (phase_since != phase_seen_) {
            phase_seen_ = phase_since;
            used_ = used;
            since_ = phase_since;
            return true;
        }
        if (used && used != used_) {
            used_ = used;
            since_ = now;
            return true;
        }
        return false;
    }
    Clock::time_point since() const { return since_; }

  private:
    Clock::time_point phase_seen_{};
    std::optional<std::chrono::nanoseconds> used_;
    Clock::time_point since_{};
};

// How often the judge looks at its call.
inline std::chrono::milliseconds judge_interval(std::chrono::milliseconds limit) {
    using std::chrono::milliseconds;
    return std::clamp(limit / 20, milliseconds(5), milliseconds(250));
}

// The one place where a call on a user's path is judged, from the moment it
// is asked until its work ends, whether its caller still waits or not. Only
// the call's own silence counts: the limit runs while its thread is at work
// on the file system and no call it makes there is answered. Waiting for its
// turn behind the program's other calls on its place, which answer, is
// slowness and counts for nothing; a caller that waits there hears that its
// path did not answer only once it has waited the limit and its place has
// become known not to answer (by another call's silence). A
// call that waits for a thread of its share for the whole limit blames no
// place. A call silent past the limit blames the first mount along its path
// that did not answer a look of its own (begun before the limit, so that the
// answer names it), else its path, and that place is known not to answer
// until the call is answered again or ends.
template <class T>
asio::awaitable<void> judge(std::shared_ptr<Meeting<T>> meeting, Runtime& runtime, BlockingShare& share,
                            std::string path, std::chrono::milliseconds limit) {
    using Phase = typename Meeting<T>::Phase;
    HangingPlaces& places = runtime.hanging_places();
    const std::chrono::milliseconds window = mount_probe_window(limit);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    Silence silence;
    Probes probes;
    std::optional<Clock::time_point> blame_at;  // once the looks at the mounts have had their time
    for (;;) {
        timer.expires_after(judge_interval(limit));
        co_await timer.async_wait(asio::use_awaitable);
        std::unique_lock lock(meeting->mutex);
        if (meeting->ended) co_return;
        const auto now = Clock::now();
        // Tells a caller that still waits why it waits no more.
        auto give_up = [&](PathStall stall) {
            if (meeting->caller_gone) return;
            meeting->caller_gone = true;
            meeting->verdict = std::move(stall);
            if (meeting->phase != Phase::in_lane) meeting->abandoned = share.abandon();
            lock.unlock();
            meeting->signal.try_send(asio::error_code{}, true);
        };
        if (meeting->phase == Phase::to_locate || meeting->phase == Phase::in_share) {
            if (now - meeting->phase_since >= limit) {
                PathStall no_thread;
                no_thread.no_thread = true;
                give_up(std::move(no_thread));
            }
            continue;
        }
        if (meeting->phase == Phase::in_lane) {
            // Waiting behind calls that answer is no silence of its own; once
            // its place is known not to answer (by another call's silence),
            // a caller that has waited the limit hears that it did not answer.
            if (meeting->location && now - meeting->asked >= limit)
                if (auto known = places.known_at(*meeting->location))
                    give_up(PathStall{known->path, false, {}});
            continue;
        }
        if (silence.heard(meeting->worker, meeting->phase_since, now)) {
            // Answered: the place it blamed, if any, answers again.
            HangingPlaces::Mark answered = std::move(meeting->mark);
            probes.clear();
            blame_at.reset();
            continue;
        }
        if (meeting->mark) continue;  // known not to answer until it moves on
        const auto silent = now - silence.since();
        if (silent < limit - window) continue;
        auto [trouble, remote] = trouble_of(*meeting, places, path);
        // Looks begun late (its path led elsewhere meanwhile) get their time too.
        if (probe_mounts(runtime.mount_probes(), remote, probes, window))
            blame_at = std::max(silence.since() + limit, now + window);
        else if (!blame_at)
            blame_at = silence.since() + limit;
        if (now < *blame_at) continue;
        std::string blamed = HangingPlaces::blame(trouble, remote, [&probes](const std::string& mount) {
            auto found = probes.find(mount);
            return found != probes.end() && found->second->ended;
        });
        meeting->mark = places.mark(blamed, silence.since());
        give_up(PathStall{std::move(blamed), false, {}});
    }
}

}  // namespace path_call_detail

// Runs `work` (a look at or a change of `path`, absolute and in normal form)
// on the share of `kind`, and waits for it as long as the file system answers
// it: the caller hears that the path does not answer once the work has been
// at work for `limit` with none of its calls answered (however long it took
// in all), or once it has waited the limit for its turn there while its
// place is known not to answer. Where the path leads (its links) is worked out there too, under
// the same rule: a call whose path leads into a place known not to answer
// (HangingPlaces) is refused, and so is one whose path as written does, at
// once, without a thread. The caller's PathStall names the place to blame
// (the mount along the path that did not answer a look of its own, else the
// path); the work goes on to its end, its value dropped, and until it is
// answered again that place is known not to answer. The thread the work
// holds no longer counts against its share's (BlockingShare::abandon). At
// most kCallsPerPlace calls on one place run at once; the others wait for
// their turn without a thread, and still run once it comes when their
// callers have given up. With OnHangingPlace::hand_over, work on a known
// place is not refused but waited for as any other. An exception of `work`
// reaches the caller when it still waits.
template <class Work>
asio::awaitable<tl::expected<std::invoke_result_t<Work&>, PathStall>> run_on_path(
    Runtime& runtime, BlockingKind kind, std::string path, std::chrono::milliseconds limit, Work work,
    OnHangingPlace on_hanging = OnHangingPlace::refuse) {
    using T = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<T>, "work on a path answers a value");
    using Meeting = path_call_detail::Meeting<T>;
    if (on_hanging == OnHangingPlace::refuse) {
        // The path as written and the mount table: nothing is looked at.
        if (auto known = runtime.hanging_places().known_before_looking(path))
            co_return tl::unexpected(PathStall{known->path, true, known->silent_for});
    }

    auto meeting = std::make_shared<Meeting>(co_await asio::this_coro::executor);
    auto shared_work = std::make_shared<Work>(std::move(work));
    BlockingShare& share = runtime.share(kind);
    share.post([meeting, shared_work, &runtime, &share, path, on_hanging] {
        path_call_detail::locate_and_enter<T>(meeting, shared_work, runtime, share, path, on_hanging);
    });
    runtime.spawn("path call", path_call_detail::judge<T>(meeting, runtime, share, path, limit));

    co_await meeting->signal.async_receive(asio::use_awaitable);
    std::lock_guard lock(meeting->mutex);
    if (meeting->ended) {
        if (meeting->error) std::rethrow_exception(meeting->error);
        if (meeting->refused) co_return tl::unexpected(std::move(*meeting->refused));
        co_return std::move(*meeting->value);
    }
    co_return tl::unexpected(std::move(*meeting->verdict));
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
