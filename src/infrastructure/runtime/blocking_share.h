#pragma once

#include <asio/execution.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vexa {

// Threads a share may add beyond its most for work that its callers have
// given up on (BlockingShare::abandon). With four calls at most on a mount
// (kCallsPerPlace), sixteen mounts that hang at once; beyond that, work waits
// for a thread of the share as if those threads were its own.
inline constexpr std::size_t kMostAbandonedThreads = 64;

// One share of the blocking pool: a few threads for one kind of work. Work
// handed over with `post` is counted while it runs; when every thread is
// taken the share starts one more, up to `most_threads`, so that work left
// hanging on a path that does not answer does not hold later work back.
// Work whose caller has given up on it does not count against that most.
// Threads started that way stay until the share stops.
class BlockingShare {
  public:
    // Held while work given up on by its caller is still posted or running.
    using Abandonment = std::shared_ptr<void>;

    // Hands work to the share as post() does, counted, so that coroutines
    // and handlers run there (run_blocking, run_side_by_side) make the share
    // grow like any other work when its threads are all taken.
    class Executor {
      public:
        explicit Executor(BlockingShare& share) noexcept : share_(&share) {}

        asio::execution_context& query(asio::execution::context_t) const noexcept { return share_->pool_; }
        static constexpr asio::execution::blocking_t::never_t query(asio::execution::blocking_t) noexcept {
            return asio::execution::blocking.never;
        }
        Executor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

        template <class Function>
        void execute(Function&& function) const {
            share_->post(std::forward<Function>(function));
        }

        friend bool operator==(const Executor& a, const Executor& b) noexcept { return a.share_ == b.share_; }
        friend bool operator!=(const Executor& a, const Executor& b) noexcept { return a.share_ != b.share_; }

      private:
        BlockingShare* share_;
    };

    BlockingShare(std::size_t threads, std::size_t most_threads,
                  std::size_t most_abandoned = kMostAbandonedThreads);
    ~BlockingShare();

    BlockingShare(const BlockingShare&) = delete;
    BlockingShare& operator=(const BlockingShare&) = delete;

    Executor executor() noexcept { return Executor(*this); }

    // Runs `work` on the share, counted; a thread is added when none is free.
    template <class Work>
    void post(Work work) {
        make_room();
        asio::post(pool_.get_executor(), [this, work = std::move(work)]() mutable {
            struct Done {
                std::atomic<std::size_t>& busy;
                ~Done() { --busy; }
            } done{busy_};
            work();
        });
    }

    // Work of the share, posted and not yet ended, whose caller no longer
    // waits for it: until the token is dropped (when the work ends), the share
    // may start a thread more beyond `most_threads` (at most `most_abandoned`
    // more in all), so however much work is left hanging, the work that is
    // waited for finds a thread.
    Abandonment abandon();

    std::size_t threads() const;

    // Ends the threads once their current work has ended.
    void stop();

  private:
    void make_room();
    // Starts threads while work waits for one and the share may grow; under mutex_.
    void grow();

    asio::thread_pool pool_;
    std::atomic<std::size_t> busy_ = 0;
    const std::size_t first_threads_;
    const std::size_t most_threads_;
    const std::size_t most_abandoned_;
    // Shared with the tokens, which may end after the share.
    std::shared_ptr<std::atomic<std::size_t>> abandoned_ = std::make_shared<std::atomic<std::size_t>>(0);
    mutable std::mutex mutex_;
    std::vector<std::thread> added_;
    bool stopped_ = false;
};

// Where blocking work goes: a share of the blocking pool (Runtime::blocking).
using BlockingExecutor = BlockingShare::Executor;

}  // namespace vexa
