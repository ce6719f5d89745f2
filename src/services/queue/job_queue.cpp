#include "services/queue/job_queue.h"

#include <algorithm>

#include <asio/use_awaitable.hpp>

namespace vexa {

JobQueue::JobQueue(DbPool db, asio::any_io_executor executor, std::uint64_t concurrency)
    : db_(std::move(db)), wake_(std::move(executor), 1), max_concurrent_(clamp_concurrency(concurrency)) {}

std::size_t JobQueue::clamp_concurrency(std::uint64_t concurrency) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(concurrency, 1, 5));
}

void JobQueue::set_concurrency(std::uint64_t concurrency) {
    {
        std::lock_guard lock(mutex_);
        max_concurrent_ = clamp_concurrency(concurrency);
    }
    wake();
}

std::size_t JobQueue::max_concurrent() const {
    std::lock_guard lock(mutex_);
    return max_concurrent_;
}

tl::expected<void, std::size_t> JobQueue::pause_for_install() {
    std::lock_guard lock(mutex_);
    if (running_ != 0) return tl::unexpected(running_);
    paused_ = true;
    return {};
}

void JobQueue::resume_after_install() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    wake();
}

bool JobQueue::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

std::size_t JobQueue::running_count() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void JobQueue::wake() {
    // A full channel already holds the one pending wake-up.
    wake_.try_send(asio::error_code{}, true);
}

asio::awaitable<void> JobQueue::wait_for_wake() {
    co_await wake_.async_receive(asio::use_awaitable);
}

}  // namespace vexa
