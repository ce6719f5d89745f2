#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "infrastructure/db/connection.h"
#include "infrastructure/db/pool_task.h"
#include "models/app_error.h"

namespace vexa {

// The program's pool settings are the defaults; tests shorten them.
struct DbPoolOptions {
    std::size_t max_connections = 4;
    std::size_t max_read_connections = 2;  // the read lane's own, besides the four
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);  // wait for a free connection
    std::chrono::milliseconds idle_timeout = std::chrono::minutes(10);     // close an unused connection
    std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);     // retire an old connection
    bool test_before_acquire = true;                                       // ping before handing one out
};

// A shared handle to one pool of SQLite connections on one database file.
// Copies share the pool. At most `max_connections` connections, each owned
// and used by a worker thread of its own; work waits in one first-come,
// first-served queue and fails with db_error when no connection is free within
// the acquire time-out. Connections are opened on demand, closed after being
// idle for `idle_timeout`, retired after `max_lifetime`, and checked before
// use. Dropping the last copy stops the workers.
//
// Reads have a lane of their own: up to `max_read_connections` connections
// that refuse to write (query_only), with their own queue. In WAL mode a
// reader never waits for a writer, so while another program holds the write
// lock (or the disk is full) and writes wait out their busy time-out on the
// four connections, reads still answer at once.
class DbPool {
  public:
    DbPool(ConnectionOptions connection, DbPoolOptions pool = {});

    // Runs `work(connection, args...)` on a connection's worker thread and
    // resumes the awaiting coroutine on its own executor with the result.
    // `work` returns a Result; failing to get a connection yields that Result's
    // error. Several statements inside one `work` (a transaction) share the
    // connection.
    //
    // g++ 12 miscompiles a capturing lambda (or any braced temporary) written
    // inside a co_await expression: its captures are copied bit for bit and
    // destroyed twice. So inside a coroutine either name the lambda first, or
    // pass a capture-less one and hand the values over as `args`:
    //     co_await db.run([](Connection& c, const std::string& id) {...}, id);
    template <class F, class... Args>
    auto run(F work, Args... args) -> asio::awaitable<std::invoke_result_t<F&, Connection&, Args&...>>;

    // As run, on the read lane: for work that only reads. A write there fails
    // with db_error ("attempt to write a readonly database").
    template <class F, class... Args>
    auto read(F work, Args... args) -> asio::awaitable<std::invoke_result_t<F&, Connection&, Args&...>>;

    // Connections open at this moment, on both lanes.
    std::size_t connection_count() const;

    // Stops the workers of every copy now instead of with the last copy:
    // queued work fails with db_error, work already running ends first, and
    // later work fails at once. Work hands its result to the awaiting
    // coroutine's executor, so an orderly shutdown stops the runtime's threads,
    // then closes the pool, and only then destroys the runtime: a pool kept
    // alive by suspended coroutines could otherwise finish work after it.
    void close();

  private:
    class Handle;
    enum class Lane { writes, reads };

    template <class F, class... Args>
    auto run_on(Lane lane, F work, Args... args)
        -> asio::awaitable<std::invoke_result_t<F&, Connection&, Args&...>>;

    static void submit(Handle& handle, Lane lane, std::shared_ptr<detail::PoolTask> task);

    std::shared_ptr<Handle> handle_;
};

template <class F, class... Args>
auto DbPool::run(F work, Args... args) -> asio::awaitable<std::invoke_result_t<F&, Connection&, Args&...>> {
    return run_on(Lane::writes, std::move(work), std::move(args)...);
}

template <class F, class... Args>
auto DbPool::read(F work, Args... args) -> asio::awaitable<std::invoke_result_t<F&, Connection&, Args&...>> {
    return run_on(Lane::reads, std::move(work), std::move(args)...);
}

// Not a coroutine itself: the work is bound here, in an ordinary function, and
// only then moved into the awaitable operation.
template <class F, class... Args>
auto DbPool::run_on(Lane lane, F work, Args... args)
    -> asio::awaitable<std::invoke_result_t<F&, Connection&, Args&...>> {
    using R = std::invoke_result_t<F&, Connection&, Args&...>;
    static_assert(std::is_constructible_v<R, tl::unexpected<AppError>>,
                  "pool work must return a vexa::Result");

    auto bound = [work = std::move(work), ... args = std::move(args)](Connection& connection) mutable -> R {
        return work(connection, args...);
    };
    using Bound = decltype(bound);
    auto initiate = [handle = handle_, lane](auto handler, Bound bound) {
        using Task = detail::PoolTaskFor<Bound, decltype(handler), R>;
        submit(*handle, lane, std::make_shared<Task>(std::move(bound), std::move(handler)));
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        std::move(initiate), asio::use_awaitable, std::move(bound));
}

}  // namespace vexa
