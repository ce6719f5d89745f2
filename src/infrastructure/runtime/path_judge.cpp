#include "infrastructure/runtime/path_judge.h"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "infrastructure/runtime/mount_probes.h"
#include "infrastructure/runtime/path_call.h"

namespace vexa::path_call_detail {
namespace {

using Phase = PathCall::Phase;

// What a call holds a look at, as far as it is known: the path as it leads,
// the component its walk looks at, or the path as given. Under the call's lock.
std::pair<std::string, std::vector<std::string>> trouble_of(const PathCall& call, const HangingPlaces& places,
                                                            const std::string& path) {
    if (call.location) return {call.location->path, call.location->remote};
    const std::string& at = call.looking_at.empty() ? path : call.looking_at;
    return {at, places.remote_before_looking(at)};
}

using Probes = std::map<std::string, std::shared_ptr<const MountProbes::Probe>>;

// Starts the looks at the mounts in `remote` that have none yet.
bool probe_mounts(MountProbes& probes, const std::vector<std::string>& remote, Probes& started,
                  std::chrono::milliseconds window) {
    bool any = false;
    for (const auto& mount : remote)
        if (!started.contains(mount)) {
            started.emplace(mount, probes.probe(mount, window));
            any = true;
        }
    return any;
}

// How often the judge looks at its call.
std::chrono::milliseconds judge_interval(std::chrono::milliseconds limit) {
    using std::chrono::milliseconds;
    return std::clamp(limit / 20, milliseconds(5), milliseconds(250));
}

// The judge's state between its looks at one call.
class Judgement {
  public:
    Judgement(PathCall& call, Runtime& runtime, BlockingShare& share, std::string path,
              std::chrono::milliseconds limit)
        : call_(call),
          runtime_(runtime),
          places_(runtime.hanging_places()),
          share_(share),
          path_(std::move(path)),
          limit_(limit),
          window_(mount_probe_window(limit)) {}

    // One look: false once the work has ended and there is nothing more to judge.
    bool look(Clock::time_point now) {
        std::unique_lock lock(call_.mutex);
        if (call_.ended) return false;
        if (call_.phase == Phase::to_locate || call_.phase == Phase::in_share) {
            if (now - call_.phase_since >= limit_) {
                PathStall no_thread;
                no_thread.no_thread = true;
                give_up(std::move(lock), std::move(no_thread));
            }
        } else if (call_.phase == Phase::in_lane) {
            // Waiting behind calls that answer is no silence of its own; once
            // its place is known not to answer (by another call's silence),
            // a caller that has waited the limit hears that it did not answer.
            if (call_.location && now - call_.asked >= limit_)
                if (auto known = places_.known_at(*call_.location))
                    give_up(std::move(lock), PathStall{known->path, false, {}});
        } else {
            judge_silence(std::move(lock), now);
        }
        return true;
    }

  private:
    // A call at work on the file system: answered, or silent past the limit.
    void judge_silence(std::unique_lock<std::mutex> lock, Clock::time_point now) {
        if (silence_.heard(call_.worker, call_.phase_since, now)) {
            // Answered: the place it blamed, if any, answers again.
            HangingPlaces::Mark answered = std::move(call_.mark);
            probes_.clear();
            blame_at_.reset();
            return;
        }
        if (call_.mark) return;  // known not to answer until it moves on
        if (now - silence_.since() < limit_ - window_) return;
        auto [trouble, remote] = trouble_of(call_, places_, path_);
        // Looks begun late (its path led elsewhere meanwhile) get their time too.
        if (probe_mounts(runtime_.mount_probes(), remote, probes_, window_))
            blame_at_ = std::max(silence_.since() + limit_, now + window_);
        else if (!blame_at_)
            blame_at_ = silence_.since() + limit_;
        if (now < *blame_at_) return;
        std::string blamed = HangingPlaces::blame(trouble, remote, [this](const std::string& mount) {
            auto found = probes_.find(mount);
            return found != probes_.end() && found->second->ended;
        });
        call_.mark = places_.mark(blamed, silence_.since());
        give_up(std::move(lock), PathStall{std::move(blamed), false, {}});
    }

    // Tells a caller that still waits why it waits no more.
    void give_up(std::unique_lock<std::mutex> lock, PathStall stall) {
        if (call_.caller_gone) return;
        call_.caller_gone = true;
        if (call_.phase != Phase::in_lane) call_.abandoned = share_.abandon();
        lock.unlock();
        call_.answer.give(std::move(stall));
    }

    PathCall& call_;
    Runtime& runtime_;
    HangingPlaces& places_;
    BlockingShare& share_;
    const std::string path_;
    const std::chrono::milliseconds limit_;
    const std::chrono::milliseconds window_;
    CallSilence silence_;
    Probes probes_;
    std::optional<Clock::time_point> blame_at_;  // once the looks at the mounts have had their time
};

}  // namespace

asio::awaitable<void> judge(std::shared_ptr<PathCall> call, Runtime& runtime, BlockingShare& share,
                            std::string path, std::chrono::milliseconds limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    Judgement judgement(*call, runtime, share, std::move(path), limit);
    for (;;) {
        timer.expires_after(judge_interval(limit));
        co_await timer.async_wait(asio::use_awaitable);
        if (!judgement.look(Clock::now())) co_return;
    }
}

}  // namespace vexa::path_call_detail
