#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vexa {

// One share of the blocking pool: a few threads for one kind of work. Work
// handed over with `post` is counted while it runs; when every thread is
// taken the share starts one more, up to `most_threads`, so that work left
// hanging on a path that does not answer does not hold later work back.
// Threads started that way stay until the share stops.
class BlockingShare {
  public:
    BlockingShare(std::size_t threads, std::size_t most_threads);
    ~BlockingShare();

    BlockingShare(const BlockingShare&) = delete;
    BlockingShare& operator=(const BlockingShare&) = delete;

    asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

    // Runs `work` on the share, counted; a thread is added when none is free.
    template <class Work>
    void post(Work work) {
        make_room();
        asio::post(pool_, [this, work = std::move(work)]() mutable {
            struct Done {
                std::atomic<std::size_t>& busy;
                ~Done() { --busy; }
            } done{busy_};
            work();
        });
    }

    std::size_t threads() const;

    // Ends the threads once their current work has ended.
    void stop();

  private:
    void make_room();

    asio::thread_pool pool_;
    std::atomic<std::size_t> busy_ = 0;
    const std::size_t first_threads_;
    const std::size_t most_threads_;
    mutable std::mutex mutex_;
    std::vector<std::thread> added_;
    bool stopped_ = false;
};

}  // namespace vexa
