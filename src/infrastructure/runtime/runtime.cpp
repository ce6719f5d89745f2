/*
 * Builds one blocking share per kind before starting the workers that run the io_context. stop
 * ends the workers first, then the shares and the probe share.
 */
#include "infrastructure/runtime/runtime.h"

#include <algorithm>

namespace vexa {

Runtime::Runtime(unsigned worker_threads) : guard_(asio::make_work_guard(io_)) {
    for (std::size_t kind = 0; kind < kBlockingKindCount; ++kind)
        shares_[kind] =
            std::make_unique<BlockingShare>(kBlockingShareThreads[kind], kBlockingShareMostThreads[kind]);
    // With no count given, hardware_concurrency is clamped to 2..4: a machine that reports 0 or 1
    // gets 2, and one that reports 16 gets 4.
    if (worker_threads == 0) worker_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    workers_.reserve(worker_threads);
    for (unsigned i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    stopping_ = true;
    // Dropping the guard lets run return when idle, and io_.stop makes it return at once, dropping
    // pending handlers, so the joins below end.
    guard_.reset();
    io_.stop();
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
    workers_.clear();
    for (auto& share : shares_) share->stop();
    probe_share_.stop();
}

}  // namespace vexa
