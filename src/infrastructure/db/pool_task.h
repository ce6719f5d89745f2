#pragma once

#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "infrastructure/db/connection.h"
#include "models/app_error.h"

// The pieces of DbPool::run that must live in a header; not for other use.
namespace vexa::detail {

// One unit of work waiting for a connection, type-erased for the workers.
// Whoever claims it first (a worker, or the acquire time-out) completes it.
class PoolTask {
  public:
    virtual ~PoolTask() = default;

    bool try_claim() { return !claimed_.exchange(true); }

    // Starts the acquire time-out on the caller's executor.
    virtual void start_acquire_timer(std::chrono::milliseconds timeout) = 0;
    // Runs the work on a worker thread (after a successful claim).
    virtual void run(Connection& connection) = 0;
    // Completes the work with an error (after a successful claim).
    virtual void fail(AppError error) = 0;

  private:
    std::atomic<bool> claimed_{false};
};

AppError acquire_timeout_error();
AppError work_threw_error(const char* what);

template <class F, class Handler, class R>
class PoolTaskFor final : public PoolTask, public std::enable_shared_from_this<PoolTaskFor<F, Handler, R>> {
  public:
    PoolTaskFor(F work, Handler handler)
        : work_(std::move(work)),
          handler_(std::move(handler)),
          executor_(asio::prefer(asio::get_associated_executor(handler_),
                                 asio::execution::outstanding_work.tracked)),
          strand_(asio::make_strand(asio::get_associated_executor(handler_))),
          timer_(strand_) {}

    void start_acquire_timer(std::chrono::milliseconds timeout) override {
        timer_.expires_after(timeout);
        timer_.async_wait([self = this->shared_from_this()](std::error_code ec) {
            if (!ec && self->try_claim()) self->complete(R(tl::unexpected(acquire_timeout_error())));
        });
    }

    void run(Connection& connection) override {
        // A throwing work must not take the worker thread down with it.
        try {
            complete(work_(connection));
        } catch (const std::exception& error) {
            complete(R(tl::unexpected(work_threw_error(error.what()))));
        }
    }

    void fail(AppError error) override { complete(R(tl::unexpected(std::move(error)))); }

  private:
    // The timer lives on a strand; the handler resumes on its own executor.
    void complete(R result) {
        asio::post(strand_, [self = this->shared_from_this(), result = std::move(result)]() mutable {
            self->timer_.cancel();
            asio::post(self->executor_, [self, result = std::move(result)]() mutable {
                std::move(self->handler_)(std::move(result));
            });
        });
    }

    using Executor = asio::associated_executor_t<Handler>;
    using TrackedExecutor = std::decay_t<decltype(asio::prefer(std::declval<Executor>(),
                                                               asio::execution::outstanding_work.tracked))>;

    F work_;
    Handler handler_;
    TrackedExecutor executor_;
    asio::strand<Executor> strand_;
    asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                               asio::strand<Executor>>
        timer_;
};

}  // namespace vexa::detail
