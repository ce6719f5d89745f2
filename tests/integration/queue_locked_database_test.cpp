// The queue while another program holds the database's write lock: nothing
// may stay stuck once the lock is gone, and no command is needed to move on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "infrastructure/db/sqlite_uri.h"
#include "support/queue_world.h"
#include "support/thread_waits.h"

namespace vexa {
namespace {

using test_support::eventually;
using test_support::QueueWorld;
using namespace std::chrono_literals;

// The whole process's standard error goes to a file that the test reads while
// it is written (the scheduler and the workers write from other threads).
class StderrFile {
  public:
    explicit StderrFile(std::filesystem::path path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

    bool contains(const std::string& text) const {
        return test_support::read_file(path_).find(text) != std::string::npos;
    }

  private:
    std::filesystem::path path_;
    int saved_ = -1;
};

// A second connection holding the write lock, as another program would.
class WriteLock {
  public:
    explicit WriteLock(const std::filesystem::path& database)
        : connection_(*Connection::open({sqlite_file_uri(database)})) {
        EXPECT_TRUE(connection_.execute("BEGIN EXCLUSIVE"));
    }
    void release() { EXPECT_TRUE(connection_.execute("COMMIT")); }
    Connection& connection() { return connection_; }

  private:
    Connection connection_;
};

class QueueLockedDatabaseTest : public ::testing::Test {
  protected:
    QueueWorld world_{1};
    StderrFile stderr_{world_.dir / "stderr.txt"};
};

TEST_F(QueueLockedDatabaseTest, ARefusedClaimIsTriedAgainWithoutAWakeUp) {
    world_.runner.auto_release = true;
    world_.insert("j1", 100);
    WriteLock lock(world_.dir / "vexa-gui.db");
    world_.start();
    const std::string refused = "queue claim failed: db_error: 本地数据库操作失败 (";
    ASSERT_TRUE(eventually([&] { return stderr_.contains(refused); }, 30s));
    EXPECT_TRUE(stderr_.contains("database is locked)"));
    EXPECT_EQ(world_.status("j1"), "queued");

    lock.release();
    EXPECT_TRUE(eventually([&] { return world_.status("j1") == "completed"; }, 30s));
}

TEST_F(QueueLockedDatabaseTest, AFailureTheRunnerCouldNotStoreIsStoredOnceTheDatabaseAnswers) {
    world_.runner.failure = map_db_error("database is locked");
    world_.insert("j1", 100);
    world_.insert("j2", 200);
    world_.start();
    ASSERT_TRUE(eventually([&] { return world_.runner.active() == 1; }));

    WriteLock lock(world_.dir / "vexa-gui.db");
    world_.runner.release("j1");
    ASSERT_TRUE(eventually(
        [&] { return stderr_.contains("job j1: storing the failure failed, trying again"); }, 30s));
    EXPECT_EQ(world_.status("j1"), "starting") << "the row waits for the database";
    EXPECT_EQ(world_.queue->running_count(), 1u) << "the job keeps its place until its end is stored";

    lock.release();
    ASSERT_TRUE(eventually([&] { return world_.status("j1") == "failed"; }, 30s));
    // The worker's end wakes the queue: the next job starts by itself.
    EXPECT_TRUE(eventually([&] { return world_.runner.started().size() == 2; }, 30s));
    world_.runner.release("j2");
    EXPECT_TRUE(eventually([&] { return world_.status("j2") == "failed"; }, 30s));
}

// A tool install pauses the queue while a claim waits for the database: the
// claimed job goes back to the queue, and when the database refuses that
// write too it is tried again, not left "starting" with nothing running it.
TEST_F(QueueLockedDatabaseTest, AJobClaimedAsAPauseBeginsIsBackInTheQueueOnceTheDatabaseAnswers) {
    world_.runner.auto_release = true;
    world_.insert("j1", 100);
    const auto database = world_.dir / "vexa-gui.db";
    WriteLock lock(database);
    // The queue tells nobody that its claim waits for the lock: its thread sleeping in SQLite's busy
    // handler (the only sleeper here) says so.
    ASSERT_EQ(test_support::other_threads_sleeping(), 0u);
    world_.start();
    ASSERT_TRUE(eventually([] { return test_support::other_threads_sleeping() > 0; }))
        << "the claim never waited for the lock";
    ASSERT_TRUE(world_.queue->pause_for_install());
    // Released together with the lock: a refusal of the claimed job's way back.
    ASSERT_TRUE(lock.connection().execute(
        "CREATE TRIGGER refuse_requeue BEFORE UPDATE OF status ON jobs "
        "WHEN OLD.status = 'starting' AND NEW.status = 'queued' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    lock.release();
    ASSERT_TRUE(
        eventually([&] { return stderr_.contains("job j1: putting it back in the queue failed"); }, 30s));
    EXPECT_EQ(world_.status("j1"), "starting");

    ASSERT_TRUE(lock.connection().execute("DROP TRIGGER refuse_requeue"));
    EXPECT_TRUE(eventually([&] { return world_.status("j1") == "queued"; }, 30s));
    EXPECT_TRUE(world_.runner.started().empty()) << "nothing starts during the pause";
    world_.queue->resume_after_install();
    EXPECT_TRUE(eventually([&] { return world_.status("j1") == "completed"; }, 30s));
}

}  // namespace
}  // namespace vexa
