/*
 * Runs database work on worker threads that each own at most one connection, in two independent
 * cores: a read lane whose connections are opened query_only and capped at
 * max(max_read_connections, 1), and a write lane capped at max_connections. A task is submitted to
 * the lane's core, which starts its acquire timer, queues it, and starts another worker when
 * queued tasks outnumber idle workers. Workers pop tasks in order and run them only if they claim
 * them before the timer does. Dropping the Handle (the last DbPool copy) or calling close stops
 * both cores: queued tasks fail and the workers are joined.
 */
#include "infrastructure/db/db_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa {
namespace detail {

AppError acquire_timeout_error() {
    return map_db_error("pool timed out while waiting for an open connection");
}

AppError work_threw_error(const char* what) { return map_db_error(what); }

// The queue and the worker threads. Workers keep the core alive; the last
// DbPool copy (through Handle) tells them to stop.
class PoolCore : public std::enable_shared_from_this<PoolCore> {
  public:
    PoolCore(ConnectionOptions connection, DbPoolOptions pool)
        : connection_options_(std::move(connection)), pool_options_(pool) {}

    // The acquire timer starts before the lock is taken, so waiting for the mutex and for a worker
    // both count toward acquire_timeout.
    void submit(std::shared_ptr<PoolTask> task) {
        task->start_acquire_timer(pool_options_.acquire_timeout);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                // The claim keeps the task from completing twice if its timer has already fired.
                if (task->try_claim()) task->fail(map_db_error("pool is closed"));
                return;
            }
            queue_.push_back(std::move(task));
            // For example, with 1 idle worker, 2 queued tasks, 2 workers and max_connections 4, a
            // third worker starts. Each worker holds a shared_ptr to this core, so the core
            // outlives the Handle until its threads end.
            if (idle_workers_ < queue_.size() && workers_.size() < pool_options_.max_connections)
                workers_.emplace_back([self = shared_from_this()] { self->serve(); });
        }
        work_ready_.notify_one();
    }

    void stop() {
        std::deque<std::shared_ptr<PoolTask>> abandoned;
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // Queue and threads are swapped out under the lock, so failing tasks and joining
            // workers happen without holding the mutex.
            abandoned.swap(queue_);
            workers.swap(workers_);
        }
        work_ready_.notify_all();
        for (auto& task : abandoned)
            if (task->try_claim()) task->fail(map_db_error("pool is closed"));
        for (auto& worker : workers) {
            // The last copy may be dropped by work running on a worker itself.
            if (worker.get_id() == std::this_thread::get_id())
                worker.detach();
            else
                worker.join();
        }
    }

    std::size_t connection_count() const { return open_connections_.load(); }

  private:
    using Clock = std::chrono::steady_clock;

    // One worker's connection with its age and last use.
    struct Slot {
        std::optional<Connection> connection;
        Clock::time_point opened_at;
        Clock::time_point last_used;
    };

    // Holds the mutex except while closing a connection or running a task. With no connection it
    // waits without a deadline. With one, it waits until last_used + idle_timeout (used at t, 10
    // min timeout: wakes at t+10 min) and closes it if the queue is still empty.
    void serve() {
        Slot slot;
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_workers_;
            while (queue_.empty() && !stopping_) {
                if (!slot.connection) {
                    work_ready_.wait(lock);
                    continue;
                }
                const auto idle_deadline = slot.last_used + pool_options_.idle_timeout;
                if (work_ready_.wait_until(lock, idle_deadline) == std::cv_status::timeout &&
                    queue_.empty()) {
                    lock.unlock();
                    close(slot);
                    lock.lock();
                }
            }
            --idle_workers_;
            // Once stopping, the worker leaves even if tasks are queued, since stop has already
            // taken and failed them.
            if (stopping_) break;

            std::shared_ptr<PoolTask> task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            // A failed claim means the acquire timer already completed this task, so it is dropped
            // unrun.
            if (task->try_claim()) run(slot, *task);
            // Released before relocking, so the task's last reference may be destroyed outside the
            // mutex.
            task.reset();
            lock.lock();
        }
        lock.unlock();
        close(slot);
    }

    void run(Slot& slot, PoolTask& task) {
        const auto now = Clock::now();
        if (slot.connection) {
            // Both ages are measured from one `now` taken before the work. The idle check covers a
            // connection whose idle wait has not yet run.
            const bool too_old = now - slot.opened_at >= pool_options_.max_lifetime;
            const bool idle_too_long = now - slot.last_used >= pool_options_.idle_timeout;
            if (too_old || idle_too_long || (pool_options_.test_before_acquire && !slot.connection->ping()))
                close(slot);
        }
        if (!slot.connection) {
            auto opened = Connection::open(connection_options_);
            if (!opened) {
                // The slot stays empty, so the next task tries to open a connection again.
                task.fail(std::move(opened.error()));
                return;
            }
            slot.connection.emplace(std::move(*opened));
            slot.opened_at = now;
            ++open_connections_;
        }

        task.run(*slot.connection);
        // A transaction left open by the work must not leak into the next one.
        slot.connection->rollback_open_transaction();
        // Stamped after the work and the rollback, so idle time counts from when the connection
        // was last busy.
        slot.last_used = Clock::now();
    }

    void close(Slot& slot) {
        // Keeps open_connections_ from dropping twice for one connection.
        if (!slot.connection) return;
        slot.connection.reset();
        --open_connections_;
    }

    const ConnectionOptions connection_options_;
    const DbPoolOptions pool_options_;

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<std::shared_ptr<PoolTask>> queue_;
    std::vector<std::thread> workers_;
    std::size_t idle_workers_ = 0;
    bool stopping_ = false;
    // Atomic because connection_count reads it from other threads without the mutex.
    std::atomic<std::size_t> open_connections_{0};
};

}  // namespace detail

namespace {

ConnectionOptions read_only(ConnectionOptions options) {
    options.query_only = true;
    return options;
}

DbPoolOptions read_lane(DbPoolOptions options) {
    // max_read_connections 0 gives 1 connection and 2 gives 2. All other settings, timeouts
    // included, are the same as the write lane's.
    options.max_connections = std::max<std::size_t>(options.max_read_connections, 1);
    return options;
}

}  // namespace

class DbPool::Handle {
  public:
    Handle(ConnectionOptions connection, DbPoolOptions pool)
        : reads(std::make_shared<detail::PoolCore>(read_only(connection), read_lane(pool))),
          writes(std::make_shared<detail::PoolCore>(std::move(connection), pool)) {}
    // The Handle is shared by all DbPool copies, so this runs when the last copy goes.
    ~Handle() { stop(); }

    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    void stop() {
        writes->stop();
        reads->stop();
    }

    std::shared_ptr<detail::PoolCore> reads;
    std::shared_ptr<detail::PoolCore> writes;
};

DbPool::DbPool(ConnectionOptions connection, DbPoolOptions pool)
    : handle_(std::make_shared<Handle>(std::move(connection), pool)) {}

void DbPool::submit(Handle& handle, Lane lane, std::shared_ptr<detail::PoolTask> task) {
    (lane == Lane::reads ? handle.reads : handle.writes)->submit(std::move(task));
}

std::size_t DbPool::connection_count() const {
    // The two counts are read one after the other, so the sum is a snapshot that may mix moments.
    return handle_->writes->connection_count() + handle_->reads->connection_count();
}

void DbPool::close() { handle_->stop(); }

}  // namespace vexa
