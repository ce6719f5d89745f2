#include "infrastructure/runtime/runtime.h"

#include <algorithm>

namespace vexa {
namespace {

// Long holders of the blocking pool are capped elsewhere (eight media probes,
// four thumbnail downloads, one install or update at a time); the rest of the
// pool stays free for short work such as cache reads and tool lookups.
constexpr std::size_t kBlockingThreads = 24;

}  // namespace

Runtime::Runtime(unsigned worker_threads) : guard_(asio::make_work_guard(io_)), blocking_(kBlockingThreads) {
    if (worker_threads == 0) worker_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    workers_.reserve(worker_threads);
    for (unsigned i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    guard_.reset();
    io_.stop();
    for (auto& worker : workers_)
        if (worker.joinable()) worker.join();
    workers_.clear();
    blocking_.stop();
    blocking_.join();
}

}  // namespace vexa
