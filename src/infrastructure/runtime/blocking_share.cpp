#include "infrastructure/runtime/blocking_share.h"

#include <algorithm>

namespace vexa {

BlockingShare::BlockingShare(std::size_t threads, std::size_t most_threads, std::size_t most_abandoned)
    : pool_(threads),
      first_threads_(threads),
      most_threads_(std::max(threads, most_threads)),
      most_abandoned_(most_abandoned) {}

BlockingShare::~BlockingShare() { stop(); }

void BlockingShare::make_room() {
    ++busy_;
    // The count is read under the lock: posts that raced each other each see
    // every work counted so far, and no work is left without its thread.
    std::lock_guard lock(mutex_);
    grow();
}

void BlockingShare::grow() {
    const std::size_t most = most_threads_ + std::min(abandoned_->load(), most_abandoned_);
    while (!stopped_ && busy_ > first_threads_ + added_.size() && first_threads_ + added_.size() < most)
        added_.emplace_back([this] { pool_.attach(); });
}

BlockingShare::Abandonment BlockingShare::abandon() {
    ++*abandoned_;
    {
        // Work may wait for a thread that the abandoned work holds.
        std::lock_guard lock(mutex_);
        grow();
    }
    return Abandonment(static_cast<void*>(nullptr), [abandoned = abandoned_](void*) { --*abandoned; });
}

std::size_t BlockingShare::threads() const {
    std::lock_guard lock(mutex_);
    return first_threads_ + added_.size();
}

void BlockingShare::stop() {
    std::vector<std::thread> added;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        added.swap(added_);
    }
    pool_.stop();
    for (auto& thread : added)
        if (thread.joinable()) thread.join();
    pool_.join();
}

}  // namespace vexa
