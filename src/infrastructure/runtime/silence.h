#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "infrastructure/runtime/thread_clock.h"

namespace vexa {

// Every rule by which the program takes something for not answering, side
// by side. Silence is measured by what the work is seen to do, each measure
// named for what it watches:
//   CallSilence    a call on a user's path (run_on_path, judged in
//                  path_judge.cpp): its thread's processor time stands still
//                  for kPathAnswerLimit while it is at work on the file system;
//   StartSilence   a child's start (start_wait.cpp): the processor time of the
//                  process that starts stands still for kStartAnswerLimit;
//   OutputSilence  a running download (silent_run_watch.cpp): yt-dlp prints
//                  nothing for kPathAnswerLimit while the attempt listens, and
//                  its folder is then looked at as a call on its path.
// Slowness that answers (a share that takes 700 ms a call, a busy machine)
// never counts. Two waits are patience, not silence, on the wall clock:
//   kFolderPassPatience  a pass of the queue's scheduler waits this long for
//                        the looks at its folders, then goes on without the
//                        ones that have not answered (folder_lookups.cpp);
//   a tool's version query, kDefaultVersionTimeLimit (tool_environment.h).

// How long a call on one of the user's paths (a folder to create or look at,
// files to delete) may wait in one call of the file system before its caller
// hears that the path does not answer. Local disks answer in far less; a
// network share that has left a call unanswered for this long is taken to
// hang, however slowly it answered before.
inline constexpr std::chrono::milliseconds kPathAnswerLimit{5000};

// How long a child's start may wait in one call. Starting a program reads
// its file, and a script's interpreter, from wherever they lie: a start that
// has waited this long in one call waits on a file system that does not
// answer, and is given up as any other look at one of the user's paths is.
inline constexpr std::chrono::milliseconds kStartAnswerLimit{5000};

// How long one pass of the queue's scheduler waits for its looks at output
// folders. A folder that takes longer sits on a mount that does not answer
// (or answers slowly): its jobs wait while the others start, and the look's
// end wakes the scheduler.
inline constexpr std::chrono::milliseconds kFolderPassPatience{1000};

// Silence on a clock that moves only while work is done (processor time): a
// wait in one call of a file system that does not answer keeps it still,
// while every answer, however slow, moves it on.
class StillSince {
  public:
    using Clock = std::chrono::steady_clock;

    // Counts from `now`, with the clock as it reads now.
    void restart(std::optional<std::chrono::nanoseconds> used, Clock::time_point now) {
        used_ = used;
        since_ = now;
    }
    // Looks at the clock: true when it moved on since the last look.
    bool heard(std::optional<std::chrono::nanoseconds> used, Clock::time_point now) {
        if (!used || used == used_) return false;
        restart(used, now);
        return true;
    }
    Clock::time_point since() const { return since_; }

  private:
    std::optional<std::chrono::nanoseconds> used_;
    Clock::time_point since_{};
};

// A call on a user's path: silent since its phase began, or since its thread
// last moved on (an answered call moves it on, a call that waits for a mount
// does not).
class CallSilence {
  public:
    using Clock = StillSince::Clock;

    // Looks at the call's thread now (none while it has no thread): true when
    // it moved on, or a new phase began, since the last look.
    bool heard(const std::optional<ThreadClock>& worker, Clock::time_point phase_since,
               Clock::time_point now);
    Clock::time_point since() const { return still_.since(); }

  private:
    Clock::time_point phase_seen_{};
    StillSince still_;
};

// A child's start: silent since the processor time of the process at work
// on it last moved.
class StartSilence {
  public:
    using Clock = StillSince::Clock;

    StartSilence(std::chrono::nanoseconds used, Clock::time_point now) { still_.restart(used, now); }
    void look(std::chrono::nanoseconds used, Clock::time_point now) { (void)still_.heard(used, now); }
    Clock::duration silent_for(Clock::time_point now) const { return now - still_.since(); }

  private:
    StillSince still_;
};

// A running download's output: silence counts only while the attempt listens
// for the next line (its own steps with a line have limits of their own).
class OutputSilence {
  public:
    using Clock = StillSince::Clock;

    // The attempt waits for the next output: silence counts from `now`.
    void listening(Clock::time_point now) {
        since_ = now;
        listening_ = true;
    }
    // The run printed something; silence does not count until it listens again.
    void heard() {
        listening_ = false;
        ++outputs_;
    }
    // The silence is taken for the network's: it counts again from `now`.
    void excuse(Clock::time_point now) { since_ = now; }
    // When the silence would reach `limit`; while the attempt is busy, a limit from `now`.
    Clock::time_point due(std::chrono::milliseconds limit, Clock::time_point now) const {
        return listening_ ? since_ + limit : now + limit;
    }
    bool reached(std::chrono::milliseconds limit, Clock::time_point now) const {
        return listening_ && now - since_ >= limit;
    }
    // The outputs so far: a look whose answer comes after another output counts for nothing.
    std::uint64_t outputs() const { return outputs_; }

  private:
    Clock::time_point since_ = Clock::now();
    bool listening_ = true;
    std::uint64_t outputs_ = 0;
};

}  // namespace vexa
