// The database while another program holds its write lock: writes wait out
// their busy time-out and fail with db_error, as they always did, but reads
// answer at once: in WAL mode a reader needs no lock, and the writers waiting
// on every connection of the pool must not hold them up.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/db/database.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/db/sqlite_uri.h"
#include "infrastructure/runtime/runtime.h"
#include "services/jobs/job_actions.h"
#include "services/settings/load_settings.h"
#include "support/temp_dir.h"
#include "support/thread_waits.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

TEST(BusyDatabase, ReadsAnswerAtOnceWhileWritesWaitForAnotherProgramsLock) {
    Runtime runtime;
    test_support::TempDir dir{"vexa-busy-db"};
    const auto path = dir / "vexa-gui.db";
    auto opened = runtime.block_on(open_database(path));
    ASSERT_TRUE(opened);
    DbPool db = *opened;
    auto inserted = runtime.block_on(db.run([](Connection& c) {
        return c.execute(
            "INSERT INTO jobs (id, url, preset, output_dir, status, created_at) "
            "VALUES ('j1', 'https://example.org/v', 'best', '/tmp', 'queued', 1)");
    }));
    ASSERT_TRUE(inserted);

    auto lock = Connection::open({sqlite_file_uri(path)});
    ASSERT_TRUE(lock);
    ASSERT_TRUE(lock->execute("BEGIN EXCLUSIVE"));

    // One write per connection of the pool, each waiting for the lock.
    std::vector<std::future<Result<void>>> writes;
    for (int i = 0; i < 4; ++i)
        writes.push_back(asio::co_spawn(runtime.executor(), mark_cancelled(db, "j1"), asio::use_future));
    // Each sleeps in SQLite's busy handler between its tries of the lock.
    bool all_wait = false;
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         !all_wait && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(2ms))
        all_wait = test_support::other_threads_sleeping() >= writes.size();
    ASSERT_TRUE(all_wait) << "the writes never waited for the lock";

    struct Read {
        const char* name;
        std::function<bool()> answers;
    };
    const Read reads[] = {
        {"list_jobs",
         [&] {
             auto jobs = runtime.block_on(list_jobs(db, std::nullopt));
             return jobs && jobs->size() == 1;
         }},
        {"get_settings", [&] { return runtime.block_on(read_settings(db)).has_value(); }},
        {"get_job",
         [&] {
             auto job = runtime.block_on(get_job(db, "j1"));
             return job && *job && (*job)->status == JobStatus::Queued;
         }},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        EXPECT_TRUE(read.answers());
        // The writes wait out their busy time-out: a read that waited behind them answers after they gave up.
        for (auto& write : writes)
            EXPECT_EQ(write.wait_for(0s), std::future_status::timeout) << "the read waited behind the writes";
    }

    for (auto& write : writes) {
        auto refused = write.get();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, "db_error");
        EXPECT_EQ(refused.error().message, "本地数据库操作失败");
        EXPECT_NE(refused.error().detail.value_or("").find("database is locked"), std::string::npos)
            << refused.error().detail.value_or("");
    }
    ASSERT_TRUE(lock->execute("COMMIT"));
    EXPECT_TRUE(runtime.block_on(mark_cancelled(db, "j1")));
    db.close();
}

}  // namespace
}  // namespace vexa
