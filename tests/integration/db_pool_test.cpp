/*
 * Integration tests for DbPool on a file in a temporary folder. They cover the connection limit,
 * arrival order of waiting work, the acquire time-out, reuse and retirement of connections by
 * lifetime and idle time, the read-only read lane, rollback of transactions left open, exceptions
 * turned into db_error, the statement cache and wrong parameter counts. Gate holds works inside
 * the pool so a test can count how many run at once before releasing them. Most tests block on the
 * fixture's Runtime; the ordering test spawns its work from its own io_context run by one thread,
 * so submission order is known.
 */
#include "infrastructure/db/db_pool.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "infrastructure/db/sqlite_uri.h"
#include "infrastructure/runtime/runtime.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

// Holds pool work until the test opens it; counts how many works are inside.
class Gate {
  public:
    // Counts this work in and wakes any wait_for_inside before sleeping, so a waiter sees the
    // arrival even though this thread then blocks until open() is called.
    void enter() {
        std::unique_lock lock(mutex_);
        ++inside_;
        most_inside_ = std::max(most_inside_, inside_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --inside_;
    }

    // Waits until `count` works are inside; false if that never happens.
    bool wait_for_inside(int count) {
        std::unique_lock lock(mutex_);
        // The 30-second bound keeps a pool that never admits enough works from hanging the test.
        // The predicate is rechecked on every notify, so the call returns true as soon as count is
        // reached.
        return changed_.wait_for(lock, 30s, [&] { return inside_ >= count; });
    }

    void open() {
        std::lock_guard lock(mutex_);
        // Once opened the gate stays open, so works that arrive after the release pass through
        // enter without stopping.
        open_ = true;
        changed_.notify_all();
    }

    int most_inside() {
        std::lock_guard lock(mutex_);
        return most_inside_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // inside_ counts works currently in enter; most_inside_ is the highest value it has reached.
    int inside_ = 0;
    int most_inside_ = 0;
    bool open_ = false;
};

class DbPoolTest : public ::testing::Test {
  protected:
    DbPool make_pool(DbPoolOptions options = {}) {
        // Every pool in a test points at the same pool.db in that test's temporary folder, with
        // default options unless a test passes its own.
        return DbPool(ConnectionOptions{sqlite_file_uri(dir_ / "pool.db")}, options);
    }

    Runtime runtime_;
    TempDir dir_{"vexa-db-pool"};
};

TEST_F(DbPoolTest, EightWorksAtOnceUseAtMostFourConnections) {
    DbPool pool = make_pool();
    // Switching a new file to WAL is done once, as open_database does, before
    // connections race for it.
    ASSERT_TRUE(runtime_.block_on(pool.run([](Connection&) -> Result<void> { return {}; })));
    Gate gate;
    std::mutex threads_mutex;
    std::set<std::thread::id> threads;

    std::vector<std::future<Result<int>>> results;
    for (int i = 0; i < 8; ++i) {
        // Each coroutine captures i by value, so each work returns its own index and results can
        // be matched to submissions.
        auto task = [&pool, &gate, &threads, &threads_mutex, i]() -> asio::awaitable<Result<int>> {
            auto work = [&gate, &threads, &threads_mutex, i](Connection& connection) -> Result<int> {
                {
                    std::lock_guard lock(threads_mutex);
                    // The set is written under a mutex because works run at the same time on pool
                    // threads.
                    threads.insert(std::this_thread::get_id());
                }
                gate.enter();
                // ping confirms the connection is still usable after the work was held at the
                // gate.
                if (!connection.ping()) return fail(map_db_error("dead"));
                return i;
            };
            co_return co_await pool.run(std::move(work));
        };
        results.push_back(asio::co_spawn(runtime_.executor(), std::move(task), asio::use_future));
    }

    // Four works reach the gate and block while the other four wait for a connection, so exactly
    // four connections exist at this point.
    EXPECT_TRUE(gate.wait_for_inside(4));
    EXPECT_EQ(pool.connection_count(), 4u);
    gate.open();

    for (int i = 0; i < 8; ++i) {
        auto result = results[i].get();
        EXPECT_EQ(result, Result<int>(i)) << (result ? "" : result.error().detail.value_or(""));
    }
    // The peak inside the gate never passed four, and at most four distinct threads ran works.
    EXPECT_EQ(gate.most_inside(), 4);
    EXPECT_LE(threads.size(), 4u);
    EXPECT_LE(pool.connection_count(), 4u);
}

// The arguments form keeps captured state out of the co_await expression, where
// g++ 12 would copy a lambda's captures bit for bit.
TEST_F(DbPoolTest, WorkArgumentsReachTheConnectionIntact) {
    DbPool pool = make_pool();
    // The strings are coroutine parameters taken by value, so they outlive the suspension, and run
    // passes them to the work as its extra arguments.
    auto echo = [&pool](std::string id, std::string padding) -> asio::awaitable<Result<std::string>> {
        co_return co_await pool.run(
            [](Connection& c, const std::string& a, const std::string& b) -> Result<std::string> {
                auto row = c.fetch_optional("SELECT ? || ? AS joined", {a, b});
                if (!row) return fail(row.error());
                return (*row)->text("joined");
            },
            id, padding);
    };
    const std::string long_text(100, 'x');
    EXPECT_EQ(runtime_.block_on(echo("id-1", "短")), Result<std::string>("id-1短"));
    // An empty first argument and a 100-character second one check that neither is lost or cut on
    // the way to the statement.
    EXPECT_EQ(runtime_.block_on(echo("", long_text)), Result<std::string>(long_text));
}

TEST_F(DbPoolTest, WaitingWorkIsServedInArrivalOrder) {
    // With one connection, works run one at a time, so the order they run in is the order the pool
    // grants that connection.
    DbPool pool = make_pool({.max_connections = 1});
    Gate gate;
    std::vector<int> order;  // written only by the pool's single worker

    // One thread submits in a known order.
    asio::io_context submitter;
    std::vector<std::future<Result<void>>> results;
    for (int i = 0; i < 6; ++i) {
        auto task = [&pool, &gate, &order, i]() -> asio::awaitable<Result<void>> {
            auto work = [&gate, &order, i](Connection&) -> Result<void> {
                // Work 0 holds the only connection at the gate until the other five have queued
                // behind it.
                if (i == 0) gate.enter();
                order.push_back(i);
                return {};
            };
            co_return co_await pool.run(std::move(work));
        };
        results.push_back(asio::co_spawn(submitter, std::move(task), asio::use_future));
    }
    std::thread submit_thread([&] { submitter.run(); });
    // Once work 0 is inside the gate, the other five are waiting for the connection.
    EXPECT_TRUE(gate.wait_for_inside(1));
    gate.open();
    for (auto& result : results) EXPECT_TRUE(result.get());
    submit_thread.join();
    // Works 1 to 5 ran after 0 in the order they were submitted.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(DbPoolTest, WorkThatGetsNoConnectionInTimeFailsWithDbError) {
    // One connection and a 200 ms limit on waiting for it.
    DbPool pool = make_pool({.max_connections = 1, .acquire_timeout = 200ms});
    Gate gate;

    // holder takes the only connection and keeps it until the gate opens.
    auto holder = asio::co_spawn(runtime_.executor(), pool.run([&](Connection&) -> Result<void> {
        gate.enter();
        return {};
    }),
                                 asio::use_future);
    ASSERT_TRUE(gate.wait_for_inside(1));

    // The only connection stays busy until this request has given up.
    auto waiting = runtime_.block_on(pool.run([](Connection&) -> Result<void> { return {}; }));
    // The gate opens only after block_on has returned, so the request above can only have ended by
    // its 200 ms time-out.
    gate.open();

    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().code, "db_error");
    EXPECT_EQ(waiting.error().message, "本地数据库操作失败");
    // The held work still completes once released, and a later request succeeds on the freed
    // connection.
    EXPECT_TRUE(holder.get());
    EXPECT_TRUE(runtime_.block_on(pool.run([](Connection&) -> Result<void> { return {}; })))
        << "the pool serves again once the connection is free";
}

// A TEMP table lives only as long as its connection, so it tells whether two
// works ran on the same connection.
Result<bool> same_connection_as_before(Runtime& runtime, DbPool& pool) {
    // Checks for marker before creating it, so the first call on a fresh connection returns false
    // and any later call on that same connection returns true.
    return runtime.block_on(pool.run([](Connection& c) -> Result<bool> {
        auto rows = c.fetch_all("SELECT name FROM sqlite_temp_master WHERE name = 'marker'");
        if (!rows) return fail(rows.error());
        if (auto made = c.execute_script("CREATE TEMP TABLE IF NOT EXISTS marker (x)"); !made)
            return fail(made.error());
        return !rows->empty();
    }));
}

TEST_F(DbPoolTest, ConnectionsAreKeptRetiredAndReopenedAsConfigured) {
    struct Case {
        DbPoolOptions options;
        // reused is the expected result of the second call.
        bool reused;
    };
    // With the defaults the single connection is reused. A zero maximum lifetime or a zero idle
    // time-out makes the pool replace it, so the second call finds no marker.
    const Case cases[] = {
        {{.max_connections = 1}, true},
        {{.max_connections = 1, .max_lifetime = 0ms}, false},
        {{.max_connections = 1, .idle_timeout = 0ms}, false},
    };
    for (const auto& c : cases) {
        DbPool pool = make_pool(c.options);
        // The first call in each case always runs on a newly opened connection.
        ASSERT_EQ(same_connection_as_before(runtime_, pool), false);
        EXPECT_EQ(same_connection_as_before(runtime_, pool), c.reused);
        EXPECT_LE(pool.connection_count(), 1u);  // an idle time-out of 0 may already have closed it
    }
}

// The read lane's connections are its own and refuse to write, so a write
// sent there by mistake fails instead of taking a reader's place.
TEST_F(DbPoolTest, TheReadLaneReadsWhatWasWrittenAndRefusesToWrite) {
    DbPool pool = make_pool();
    // The table is written through run, on the writer connection, before the read lane is used.
    ASSERT_TRUE(runtime_.block_on(pool.run([](Connection& c) {
        return c.execute_script("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (7);");
    })));
    auto read = runtime_.block_on(pool.read([](Connection& c) -> Result<std::int64_t> {
        auto row = c.fetch_optional("SELECT n FROM t");
        if (!row) return tl::unexpected(row.error());
        return (*row)->integer("n");
    }));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, 7);
    // The first read opens a second connection apart from the writer.
    EXPECT_EQ(pool.connection_count(), 2u) << "one writer, one reader";

    auto written =
        runtime_.block_on(pool.read([](Connection& c) { return c.execute("INSERT INTO t VALUES (8)"); }));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, "db_error");
    EXPECT_NE(written.error().detail.value_or("").find("readonly"), std::string::npos)
        << written.error().detail.value_or("");
}

TEST_F(DbPoolTest, TransactionLeftOpenByWorkIsRolledBack) {
    DbPool pool = make_pool({.max_connections = 1});
    ASSERT_TRUE(
        runtime_.block_on(pool.run([](Connection& c) { return c.execute_script("CREATE TABLE t (x)"); })));

    // The work begins a transaction and returns without COMMIT, and the pool still reports the
    // work as a success.
    auto left_open = runtime_.block_on(pool.run([](Connection& c) -> Result<void> {
        if (auto begun = c.execute("BEGIN"); !begun) return fail(begun.error());
        if (auto inserted = c.execute("INSERT INTO t VALUES (1)"); !inserted) return fail(inserted.error());
        return {};  // no COMMIT
    }));
    ASSERT_TRUE(left_open);

    // On the same single connection, no transaction is open and the table is empty, so the pool
    // rolled back the insert after the work ended.
    auto after = runtime_.block_on(pool.run([](Connection& c) -> Result<std::pair<bool, std::size_t>> {
        auto rows = c.fetch_all("SELECT x FROM t");
        if (!rows) return fail(rows.error());
        return std::pair{c.in_transaction(), rows->size()};
    }));
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, (std::pair<bool, std::size_t>{false, 0}));
}

TEST_F(DbPoolTest, TransactionCommitsOrRollsBack) {
    DbPool pool = make_pool();
    auto counts = runtime_.block_on(pool.run([](Connection& c) -> Result<std::int64_t> {
        if (auto made = c.execute_script("CREATE TABLE t (x)"); !made) return fail(made.error());
        {
            // This Transaction leaves scope without commit, undoing the insert of 1. The insert of
            // 2 is committed, so the sum read back is 2.
            auto rolled_back = Transaction::begin(c);
            if (!rolled_back) return fail(rolled_back.error());
            (void)c.execute("INSERT INTO t VALUES (?)", {1});
        }
        auto committed = Transaction::begin(c);
        if (!committed) return fail(committed.error());
        (void)c.execute("INSERT INTO t VALUES (?)", {2});
        if (auto done = committed->commit(); !done) return fail(done.error());
        auto row = c.fetch_optional("SELECT sum(x) AS total FROM t");
        if (!row) return fail(row.error());
        return (*row)->integer("total");
    }));
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, 2);
}

TEST_F(DbPoolTest, ThrowingWorkBecomesDbErrorAndThePoolGoesOn) {
    DbPool pool = make_pool({.max_connections = 1});
    auto thrown =
        runtime_.block_on(pool.run([](Connection&) -> Result<void> { throw std::runtime_error("boom"); }));
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().code, "db_error");
    EXPECT_EQ(thrown.error().detail, "boom");
    EXPECT_TRUE(runtime_.block_on(pool.run([](Connection&) -> Result<void> { return {}; })));
}

TEST_F(DbPoolTest, StatementCacheHoldsAtMostOneHundred) {
    DbPool pool = make_pool();
    auto cached = runtime_.block_on(pool.run([](Connection& c) -> Result<std::size_t> {
        // Prepares 150 distinct statements on one connection; the cache is expected to keep only
        // 100 of them.
        for (int i = 0; i < 150; ++i)
            if (auto row = c.fetch_optional("SELECT " + std::to_string(i) + " AS n"); !row)
                return fail(row.error());
        // The most recently used statement is still cached and still works.
        auto again = c.fetch_optional("SELECT 149 AS n");
        if (!again) return fail(again.error());
        return c.cached_statements();
    }));
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, 100u);
}

TEST_F(DbPoolTest, WrongParameterCountIsAnErrorNotACrash) {
    DbPool pool = make_pool();
    // One placeholder but no arguments: the mismatch must come back as db_error rather than
    // aborting the process.
    auto result = runtime_.block_on(pool.run([](Connection& c) { return c.fetch_all("SELECT ? AS a", {}); }));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "db_error");
}

}  // namespace
}  // namespace vexa
