#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "infrastructure/log/log.h"
#include "infrastructure/runtime/blocking_kind.h"
#include "infrastructure/runtime/blocking_share.h"
#include "infrastructure/runtime/hanging_places.h"
#include "infrastructure/runtime/mount_probes.h"
#include "infrastructure/runtime/place_lanes.h"

namespace vexa {

// The program's one multi-threaded asynchronous runtime: an io_context served
// by a few worker threads, plus a blocking pool for work that waits (child
// processes, user paths, hosts) so that blocking never starves the workers.
// The blocking pool is one share of threads per BlockingKind: work waits only
// behind work of its own kind.
class Runtime {
  public:
    explicit Runtime(unsigned worker_threads = 0);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context::executor_type executor() { return io_.get_executor(); }
    // The share of the blocking pool for `kind`; run_blocking and
    // run_side_by_side take it.
    BlockingShare::Executor blocking(BlockingKind kind) { return share(kind).executor(); }
    BlockingShare& share(BlockingKind kind) { return *shares_[static_cast<std::size_t>(kind)]; }

    // The places on the user's file systems that do not answer (run_on_path).
    HangingPlaces& hanging_places() { return hanging_places_; }
    // The turns of the calls on each of those places (run_on_path).
    PlaceLanes& place_lanes() { return place_lanes_; }
    // The looks that tell which mount along a path does not answer (run_on_path).
    MountProbes& mount_probes() { return mount_probes_; }

    // Starts a task that nothing waits for. An exception that ends it is
    // written to the log with `name`; the runtime goes on serving the others.
    void spawn(std::string_view name, asio::awaitable<void> task) {
        asio::co_spawn(io_, std::move(task), [name = std::string(name)](std::exception_ptr error) {
            if (error) log_exception("runtime", name, error);
        });
    }

    // Drives one asynchronous operation to completion from a thread that is
    // not one of the workers (the main thread during start-up) and blocks
    // meanwhile.
    template <class T>
    T block_on(asio::awaitable<T> task) {
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(io_, std::move(task), asio::use_future).get();
        } else {
            // co_spawn's future wants a default-constructible value; Result<T> is not.
            auto boxed = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
                co_return std::optional<T>(co_await std::move(inner));
            };
            return std::move(*asio::co_spawn(io_, boxed(std::move(task)), asio::use_future).get());
        }
    }

    // Stops the workers; pending tasks are dropped. Called once on exit.
    void stop();

    // Whether stop() has begun: work handed to the runtime gets no answer.
    bool stopping() const { return stopping_; }

  private:
    std::atomic<bool> stopping_ = false;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::array<std::unique_ptr<BlockingShare>, kBlockingKindCount> shares_;
    HangingPlaces hanging_places_;
    PlaceLanes place_lanes_;
    // A thread per mount that does not answer, at most one look at a time each.
    BlockingShare probe_share_{1, kMostAbandonedThreads};
    MountProbes mount_probes_{probe_share_};
    std::vector<std::thread> workers_;
};

}  // namespace vexa
