#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/job.h"
#include "services/queue/file_reservations.h"

namespace vexa {

class AppHandle;
class JobControl;
class JobQueue;

// Runs one claimed job; `run_job` in the program, a fake in tests.
using JobRunner =
    std::function<asio::awaitable<Result<void>>(JobQueue&, AppHandle&, Job&, std::shared_ptr<JobControl>)>;

// Where a job writes: two runs of one link into one folder would share one
// partial file, so such jobs never run at once.
struct JobTarget {
    std::string url;
    std::string folder;  // folder_identity of the job's output folder

    auto operator<=>(const JobTarget&) const = default;
};

// What the scheduler may not pick on its next claim: the jobs that still have
// a running entry (an old attempt winding down after a cancel) and the targets
// in use. Only a queued job whose link is in use needs its folder's identity,
// which the scheduler looks up before the claim (no file system call is made
// while the claim's transaction is open).
struct ClaimFilter {
    std::vector<std::string> busy_ids;
    std::vector<JobTarget> busy_targets;       // running jobs whose folder is known; sorted
    std::vector<std::string> busy_links;       // the link of every running job; sorted
    std::vector<std::string> unsettled_links;  // links of running jobs whose folder is not known yet; sorted
    std::map<std::string, std::string>
        folders;  // folder_identity by folder text, of queued jobs of busy links
};

// A running job whose output folder has not been looked up yet.
struct UnsettledFolder {
    std::string id;
    std::string output_dir;
};

// The download queue shared by the scheduler, its workers, the job commands,
// the settings save and the tool installers. Its state lives in memory only;
// the jobs table stays the record of every job's status.
//
// Lock rule: `mutex_` guards the queue state and is held only for short reads
// and writes, never across a wait, a database statement, an event or a
// process start. An attempt's JobControl mutex may be taken under it.
class JobQueue {
  public:
    JobQueue(DbPool db, asio::any_io_executor executor, std::uint64_t concurrency, JobRunner runner = {});

    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    const DbPool& db() const { return db_; }
    const JobRunner& runner() const { return runner_; }

    // The limit for a concurrency setting: 0 counts as 1, anything above 5 as 5.
    static std::size_t clamp_concurrency(std::uint64_t concurrency);

    // Applies a changed concurrency setting and wakes the scheduler. Lowering
    // the limit stops nothing.
    void set_concurrency(std::uint64_t concurrency);
    std::size_t max_concurrent() const;

    // The claim of the one tool install that may run at a time (two would
    // share the pause, and the first to end would lift it under the other).
    // Answers whether this call took it; InstallSession holds it.
    bool claim_install();
    void release_install();
    bool install_claimed() const;

    // Holds the queue for a tool install: refuses with the number of running
    // jobs when any runs, else sets the pause. The pause never counts itself.
    tl::expected<void, std::size_t> pause_for_install();
    // Lifts the pause and wakes the scheduler.
    void resume_after_install();
    bool paused() const;

    std::size_t running_count() const;

    // The files running downloads are about to write or are writing.
    FileReservations& file_reservations() { return file_reservations_; }
    const FileReservations& file_reservations() const { return file_reservations_; }

    // How long an attempt tries to store its outcome at a quick pace while
    // the database refuses it; past it, it tries on at a slower pace until
    // the database answers. Tests shorten it.
    std::chrono::milliseconds final_write_patience() const { return final_write_patience_.load(); }
    void set_final_write_patience(std::chrono::milliseconds patience) { final_write_patience_ = patience; }

    // Wakes the scheduler. At most one wake-up is kept while nobody waits, so
    // no signal is lost and a burst of signals counts once.
    void wake();
    // Waits for the next wake-up (the scheduler's only wait).
    asio::awaitable<void> wait_for_wake();

    // --- The running set (scheduler, workers, job commands, quit) ---

    // What the next claim must skip, or nothing when no job may start now (the
    // limit is reached, the queue is paused or the program is quitting).
    std::optional<ClaimFilter> claim_filter() const;

    // Enters a claimed job into the running set with a fresh JobControl. In the
    // same hold of the lock it checks the pause and the quit; when either is
    // set it enters nothing and answers null, and the caller puts the job back.
    // `folder` is the folder_identity of its output folder when known; until
    // it is, no other job of the same link may start.
    std::shared_ptr<JobControl> enter_running(const Job& job,
                                              std::optional<std::string> folder = std::nullopt);

    // The running jobs whose folder is not known yet, and the answer for one.
    std::vector<UnsettledFolder> unsettled_folders() const;
    void settle_folder(const std::string& id, const std::string& output_dir, std::string folder);

    // Removes the entry of `id` when it is still this attempt's, and wakes the
    // scheduler. A newer attempt's entry is left alone.
    void leave_running(const std::string& id, const JobControl& attempt);

    // The attempt control of a running job, or null when the job has no entry.
    std::shared_ptr<JobControl> running_control(const std::string& id) const;
    bool is_running(const std::string& id) const;

    // Stops claims and new entries for good (the program is quitting) and
    // answers every running attempt, which stays in the set until its worker ends.
    std::vector<std::pair<std::string, std::shared_ptr<JobControl>>> begin_shutdown();
    // The running attempts, without taking them out of the set.
    std::vector<std::pair<std::string, std::shared_ptr<JobControl>>> running_jobs() const;
    bool shutting_down() const;

    // Counts a started task that stores a cancel, so the quit can wait for it.
    void cancel_task_started();
    void cancel_task_ended();

    // Waits until no entry is left and no cancel task runs, at most `limit`.
    // Answers whether that was reached. Never call it on a runtime worker.
    bool wait_until_idle(std::chrono::milliseconds limit);

  private:
    using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

    struct RunningJob {
        std::shared_ptr<JobControl> control;
        std::string url;
        std::string output_dir;
        std::optional<std::string> folder;  // folder_identity of output_dir, once looked up
    };

    DbPool db_;
    WakeChannel wake_;
    JobRunner runner_;
    std::atomic<std::chrono::milliseconds> final_write_patience_{std::chrono::minutes(2)};

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t max_concurrent_;
    bool paused_ = false;
    bool install_claimed_ = false;
    bool shutting_down_ = false;
    std::size_t cancel_tasks_ = 0;
    std::map<std::string, RunningJob> running_;
    FileReservations file_reservations_;
};

// What a folder is: its device and inode when it exists, else its path with
// the symlinks of its existing part resolved. Two texts give the same answer
// when they name one folder. It looks at the disk, which may hang: the queue
// calls it through FolderLookups only.
std::string folder_identity(const std::string& folder);

}  // namespace vexa
