#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vexa {

// A cancel that was answered before the job's row could be stored (the
// database refused it), and the retry accepted after it: the page was told
// so, and the job is shown so until its row catches up. Unix milliseconds.
struct AnsweredCancel {
    std::int64_t cancelled_at = 0;
    std::optional<std::int64_t> retried_at;
};

// The cancel state of one attempt of one job, shared by the queue's running
// entry, the job's worker and its runner. One object per attempt: a retried
// job gets a new one, so an old attempt can never touch the new one.
//
// The flag and the recorded process group live under one small mutex, so a
// cancel never misses its kill (a cancel either sees the recorded group and
// kills it, or the runner's later `record_process` sees the flag and kills),
// and a kill never reaches a reused process group: the runner clears the
// record before it reaps its child, and a group whose leader is not reaped
// cannot be reused.
//
// How the runner uses it:
//   1. spawn yt-dlp in a process group of its own (the child's pid is the group id);
//   2. `if (!control.record_process(pid))` the attempt was cancelled before the
//      record and the group has already been killed;
//   3. wait for the child's exit WITHOUT reaping it (pidfd readable, or
//      waitid with WNOWAIT), reading its output meanwhile;
//   4. `control.clear_process()`, then reap the child;
//   5. test `cancelled()` after the exit: a cancel wins over any outcome.
// An early return must still kill and reap the child (never detach it) and
// clear the record before the reap.
//
// Lock order: the queue's own mutex may be held when this object's mutex is
// taken, never the other way round.
class JobControl {
  public:
    JobControl() = default;
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;

    // Whether a cancel was asked for. Once set it stays set.
    bool cancelled() const noexcept { return cancelled_.load(); }

    // Sets the flag and, when a process group is recorded, kills that whole
    // group with SIGKILL, both under the lock; then asks stop_token()'s
    // holders to stop. Safe to call more than once and from any thread; never
    // blocks on anything but the short lock and the stop callbacks.
    void cancel();

    // Stopped by the cancel: for the waits of the attempt that run no yt-dlp
    // of their own (the tool lookup's version commands).
    std::stop_token stop_token() const noexcept { return stop_.get_token(); }

    // Records the child's process group (its leader's pid). When the attempt is
    // already cancelled the group is killed at once and false is answered; the
    // record is kept either way until `clear_process`.
    bool record_process(pid_t group);

    // Kills the recorded group, if any, without setting the flag: the attempt
    // ends this run itself and starts another.
    void kill_process();

    // Forgets the recorded group: from now on a cancel only sets the flag.
    // Call it after the child has exited and before it is reaped.
    void clear_process();

    std::optional<pid_t> recorded_process() const;

    // Notes that the cancel answered while the row still waits; the first
    // answer's time counts. Answers the note.
    AnsweredCancel note_answered_cancel(std::int64_t at);
    // Accepts a retry of a job whose cancel answered: the job goes back into
    // the queue once this attempt has ended. False without an answered
    // cancel, or when a retry has been accepted already.
    bool accept_retry(std::int64_t at);
    // Takes back an accepted retry (the job was cancelled again); answers
    // whether there was one.
    bool withdraw_retry();
    std::optional<AnsweredCancel> answered_cancel() const;

  private:
    std::atomic<bool> cancelled_{false};
    std::stop_source stop_;
    mutable std::mutex mutex_;
    std::optional<pid_t> group_;
    std::optional<AnsweredCancel> answered_;
};

}  // namespace vexa
