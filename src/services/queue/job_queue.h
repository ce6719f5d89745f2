#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <tl/expected.hpp>

#include "infrastructure/db/db_pool.h"

namespace vexa {

// The download queue shared by the scheduler, its workers, the job commands,
// the settings save and the tool installers. Its state lives in memory only;
// the jobs table stays the record of every job's status.
//
// Lock rule: `mutex_` guards the queue state and is held only for short reads
// and writes, never across a wait, a database statement, an event or a
// process start.
class JobQueue {
public:
    JobQueue(DbPool db, asio::any_io_executor executor, std::uint64_t concurrency);

    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    const DbPool& db() const { return db_; }

    // The limit for a concurrency setting: 0 counts as 1, anything above 5 as 5.
    static std::size_t clamp_concurrency(std::uint64_t concurrency);

    // Applies a changed concurrency setting and wakes the scheduler. Lowering
    // the limit stops nothing.
    void set_concurrency(std::uint64_t concurrency);
    std::size_t max_concurrent() const;

    // Holds the queue for a tool install: refuses with the number of running
    // jobs when any runs, else sets the pause. The pause never counts itself.
    tl::expected<void, std::size_t> pause_for_install();
    // Lifts the pause and wakes the scheduler.
    void resume_after_install();
    bool paused() const;

    std::size_t running_count() const;

    // Wakes the scheduler. At most one wake-up is kept while nobody waits, so
    // no signal is lost and a burst of signals counts once.
    void wake();
    // Waits for the next wake-up (the scheduler's only wait).
    asio::awaitable<void> wait_for_wake();

private:
    using WakeChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

    DbPool db_;
    WakeChannel wake_;

    mutable std::mutex mutex_;
    std::size_t max_concurrent_;
    bool paused_ = false;
    std::size_t running_ = 0;  // replaced by the running-job map with the scheduler
};

}  // namespace vexa
