#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/db/sqlite_uri.h"
#include "services/jobs/job_actions.h"
#include "services/queue/cancel_jobs.h"
#include "support/queue_world.h"

namespace vexa {
namespace {

using test_support::eventually;
using test_support::QueueWorld;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

using namespace std::chrono_literals;

// Long enough for a wrong extra start to show up.
void settle() { std::this_thread::sleep_for(150ms); }

bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

// The jobs in the order the scheduler claimed them: each claim emits its row
// before the next one is made, while the claimed workers start in parallel.
std::vector<std::string> claimed(const QueueWorld& world) {
    std::vector<std::string> ids;
    for (const auto& event : world.events("job:updated"))
        if (event.payload["status"] == "starting") ids.push_back(event.payload["id"].get<std::string>());
    return ids;
}

TEST(QueueSchedulerTest, StartsTheOldestUpToTheLimitAndFollowsItsChanges) {
    QueueWorld world(2);
    // Inserted out of order: creation time decides, then the id.
    world.insert("j3", 300);
    world.insert("j1", 100);
    world.insert("j5", 500);
    world.insert("j2", 100 + 0);
    world.insert("j4", 400);
    world.start();

    ASSERT_TRUE(eventually([&] { return world.runner.started().size() == 2; }));
    settle();
    EXPECT_THAT(claimed(world), ElementsAre("j1", "j2"));
    EXPECT_THAT(world.runner.started(), UnorderedElementsAre("j1", "j2"));
    EXPECT_EQ(world.status("j1"), "starting");
    EXPECT_EQ(world.status("j3"), "queued");

    world.runner.release("j1");
    ASSERT_TRUE(eventually([&] { return world.runner.started().size() == 3; }));
    EXPECT_EQ(world.runner.started().back(), "j3");
    EXPECT_TRUE(eventually([&] { return world.status("j1") == "completed"; }));

    world.queue->set_concurrency(3);
    ASSERT_TRUE(eventually([&] { return world.runner.started().size() == 4; }));
    EXPECT_EQ(world.runner.started().back(), "j4");

    // Lowering the limit stops nothing, and nothing starts until fewer run.
    world.queue->set_concurrency(1);
    settle();
    EXPECT_EQ(world.queue->running_count(), 3u);
    EXPECT_EQ(world.runner.active(), 3u);
    world.runner.release("j2");
    world.runner.release("j3");
    // Their places are given back, and the scheduler was woken for each.
    ASSERT_TRUE(eventually([&] { return world.queue->running_count() == 1; }));
    settle();
    EXPECT_EQ(world.runner.started().size(), 4u);
    world.runner.release("j4");
    ASSERT_TRUE(eventually([&] { return world.runner.started().size() == 5; }));
    EXPECT_EQ(world.runner.started().back(), "j5");
    EXPECT_LE(world.runner.most_at_once(), 3u);
}

TEST(QueueSchedulerTest, ClaimedJobEmitsItsStartingRow) {
    QueueWorld world(1);
    world.insert("j1", 100);
    world.start();
    ASSERT_TRUE(eventually([&] { return !world.events("job:updated").empty(); }));
    auto event = world.events("job:updated").front().payload;
    EXPECT_EQ(event["id"], "j1");
    EXPECT_EQ(event["status"], "starting");
    EXPECT_TRUE(event["startedAt"].is_number());
}

// A plain BEGIN would fail at once with "database is locked" when another
// connection commits between the pick and the claim.
TEST(QueueSchedulerTest, EveryJobStartsWhileAnotherConnectionKeepsWriting) {
    QueueWorld world(5);
    world.runner.auto_release = true;
    world.insert("progress-row", 1, "downloading");
    world.start();

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        auto connection = Connection::open({sqlite_file_uri(world.dir / "vexa-gui.db")});
        ASSERT_TRUE(connection);
        for (int n = 0; !stop; ++n) {
            (void)connection->execute("BEGIN");
            (void)connection->execute("UPDATE jobs SET progress_json = ? WHERE id = 'progress-row'",
                                      {"{\"downloadedBytes\":" + std::to_string(n) + "}"});
            (void)connection->execute("COMMIT");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 40; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "j%02d", i);
        world.insert(id, 1000 + i);
        world.queue->wake();
    }
    bool all_done = eventually(
        [&] {
            auto jobs = world.runtime.block_on(list_jobs(*world.db, std::vector<std::string>{"completed"}));
            return jobs && jobs->size() == 40;
        },
        20s);
    stop = true;
    writer.join();
    EXPECT_TRUE(all_done);
}

TEST(QueueSchedulerTest, TwoJobsForOneLinkAndFolderNeverRunAtOnce) {
    QueueWorld world(3);
    world.insert("j1", 100, "queued", "https://example.com/same");
    world.insert("j2", 200, "queued", "https://example.com/same", (world.dir / "./out/").string());
    world.insert("j3", 300, "queued", "https://example.com/other");
    world.start();
    ASSERT_TRUE(eventually([&] { return world.runner.started().size() == 2; }));
    settle();
    EXPECT_THAT(claimed(world), ElementsAre("j1", "j3"));
    EXPECT_THAT(world.runner.started(), UnorderedElementsAre("j1", "j3"));
    world.runner.release("j1");
    ASSERT_TRUE(eventually([&] { return world.runner.started().size() == 3; }));
    EXPECT_EQ(world.runner.started().back(), "j2");
}

// A folder reached through a symlink or ".." is the same folder: its job
// waits, while a folder that merely looks alike does not hold anything up.
TEST(QueueSchedulerTest, AFolderByAnotherNameIsStillTheSameFolder) {
    struct Case {
        const char* alias;  // under the test folder, for the real folder "out"
        bool same;
    };
    const Case cases[] = {{"link", true}, {"link-up/out", true}, {"out/sub/..", true}, {"out-other", false}};
    for (const auto& c : cases) {
        QueueWorld world(3);
        std::filesystem::create_directories(world.dir / "out" / "sub");
        std::filesystem::create_directories(world.dir / "out-other");
        std::filesystem::create_directory_symlink(world.dir / "out", world.dir / "link");
        std::filesystem::create_directory_symlink(world.dir.path(), world.dir / "link-up");
        world.insert("j1", 100, "queued", "https://example.com/same");
        world.insert("j2", 200, "queued", "https://example.com/same", (world.dir / c.alias).string());
        world.start();
        ASSERT_TRUE(eventually([&] { return world.runner.started().size() == (c.same ? 1u : 2u); }))
            << c.alias;
        settle();
        EXPECT_EQ(world.runner.started().size(), c.same ? 1u : 2u) << c.alias;
        world.runner.release("j1");
        ASSERT_TRUE(eventually([&] { return world.runner.started().size() == 2; })) << c.alias;
        world.runner.release("j2");
    }
}

TEST(QueueSchedulerTest, FolderIdentity) {
    test_support::TempDir dir{"vexa-folders"};
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "alias");
    write_file(dir / "file", "x");
    const std::string real = folder_identity((dir / "real").string());
    EXPECT_EQ(folder_identity((dir / "alias").string()), real);
    EXPECT_EQ(folder_identity((dir / "alias/").string()), real);
    EXPECT_EQ(folder_identity((dir / "real/./").string()), real);
    // Folders that do not exist yet compare by path, through the existing part's links.
    EXPECT_EQ(folder_identity((dir / "alias/new").string()), folder_identity((dir / "real/new/").string()));
    EXPECT_NE(folder_identity((dir / "alias/new").string()), folder_identity((dir / "real/other").string()));
    EXPECT_NE(folder_identity((dir / "file").string()), real);
}

TEST(QueueSchedulerTest, PauseHoldsTheQueueUntilResumed) {
    QueueWorld world(2);
    ASSERT_TRUE(world.queue->pause_for_install());
    world.insert("j1", 100);
    world.start();
    settle();
    EXPECT_TRUE(world.runner.started().empty());
    EXPECT_EQ(world.status("j1"), "queued");
    world.queue->resume_after_install();
    EXPECT_TRUE(eventually([&] { return world.runner.started().size() == 1; }));
    // A running job refuses the pause with the number that runs.
    EXPECT_EQ(world.queue->pause_for_install().error(), 1u);
}

class QueueCancelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // yt-dlp's own children (ffmpeg, say) stay in its group.
        auto script = world_.dir / "fake-yt-dlp";
        write_file(script, "#!/bin/sh\nsleep 300 &\nsleep 300 &\nwait\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        world_.runner.script = script;
    }

    QueueWorld world_{2};
};

TEST_F(QueueCancelTest, CancelKillsTheWholeGroupAndFreesTheSlot) {
    world_.insert("j1", 100);
    world_.insert("j2", 200);
    world_.insert("j3", 300);
    world_.start();
    ASSERT_TRUE(eventually([&] { return world_.runner.children().size() == 2; }))
        << world_.runner.started().size() << " started, " << world_.runner.children().size() << " children, "
        << world_.status("j1");
    pid_t group = *world_.runner.child_of("j1");
    ASSERT_TRUE(
        eventually([&] { return world_.queue->running_control("j1")->recorded_process().has_value(); }));
    auto updates_before = world_.events("job:updated").size();

    auto cancelled = world_.runtime.block_on(cancel_job(world_.queue, world_.app, "j1"));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, JobStatus::Cancelled);
    EXPECT_FALSE(cancelled->stage);
    EXPECT_TRUE(cancelled->finished_at);

    EXPECT_TRUE(eventually([&] { return group_gone(group); }));
    EXPECT_EQ(world_.status("j1"), "cancelled");
    // The slot goes to the next job once the old attempt has ended.
    ASSERT_TRUE(eventually([&] { return world_.runner.started().size() == 3; }));
    EXPECT_EQ(world_.runner.started().back(), "j3");
    auto updates = world_.events("job:updated");
    std::size_t about_j1 = 0;
    for (std::size_t i = updates_before; i < updates.size(); ++i)
        about_j1 += updates[i].payload["id"] == "j1";
    EXPECT_EQ(about_j1, 1u);
    EXPECT_EQ(world_.status("j1"), "cancelled");
}

TEST_F(QueueCancelTest, QuitCancelsEveryRunningJobAndWaitsForItsChild) {
    world_.insert("j1", 100);
    world_.insert("j2", 200);
    world_.insert("j3", 300);
    world_.start();
    ASSERT_TRUE(eventually([&] { return world_.runner.children().size() == 2; }));
    auto groups = world_.runner.children();

    EXPECT_TRUE(stop_jobs_for_quit(world_.queue, world_.runtime, 10s));
    // Killed; the grandchildren may still wait a moment for init to reap them.
    for (pid_t group : groups) EXPECT_TRUE(eventually([&] { return group_gone(group); }));
    EXPECT_EQ(world_.queue->running_count(), 0u);
    EXPECT_EQ(world_.status("j1"), "cancelled");
    EXPECT_EQ(world_.status("j2"), "cancelled");
    // Queued jobs are left alone and nothing new starts.
    settle();
    EXPECT_EQ(world_.status("j3"), "queued");
    EXPECT_EQ(world_.runner.children().size(), 2u);
}

TEST(QueueCancelAllTest, FlagsEveryRunningJobWithoutStoppingTheQueue) {
    QueueWorld world(2);
    world.insert("j1", 100);
    world.insert("j2", 200);
    world.start();
    ASSERT_TRUE(eventually([&] { return world.runner.active() == 2; }));
    cancel_all_jobs(world.queue, world.runtime);
    EXPECT_TRUE(
        eventually([&] { return world.status("j1") == "cancelled" && world.status("j2") == "cancelled"; }));
    EXPECT_TRUE(eventually([&] { return world.queue->running_count() == 0; }));
    EXPECT_TRUE(world.events("job:updated").size() == 2);  // only the two claims
    world.insert("j3", 300);
    world.queue->wake();
    EXPECT_TRUE(eventually([&] { return world.runner.started().size() == 3; }));
}

// The old attempt keeps its entry until its runner has stopped; a retry in
// that window is queued behind it, and the old attempt's last write (its
// cancel) never lands on the queued job nor on the new attempt.
TEST(QueueRetryRaceTest, CancelThenImmediateRetryNeverFlipsTheRowBack) {
    QueueWorld world(1);
    world.insert("j1", 100);
    world.start();
    for (std::size_t round = 1; round <= 30; ++round) {
        ASSERT_TRUE(eventually([&] { return world.runner.started().size() == round; })) << "round " << round;
        ASSERT_TRUE(world.runtime.block_on(cancel_job(world.queue, world.app, "j1")));
        for (;;) {
            auto retried = world.runtime.block_on(retry_job(world.queue, world.app, "j1"));
            if (retried) break;
            ASSERT_EQ(retried.error().code, "job_active") << "round " << round;
        }
        // The old attempt's last write (its cancel) never lands on the new one.
        std::string status = world.status("j1");
        ASSERT_TRUE(status == "queued" || status == "starting") << status << " in round " << round;
    }
    ASSERT_TRUE(eventually([&] { return world.runner.started().size() == 31; }));
    EXPECT_EQ(world.status("j1"), "starting");
    EXPECT_EQ(world.runner.most_at_once(), 1u);
}

// The runner answers an error when it cannot go on; the worker then owns the
// job's end, unless a cancel came first.
class QueueWorkerFailureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        world_.runner.failure = AppError{"engine_missing", "未找到 yt-dlp", std::string("not in PATH")};
        world_.insert("j1", 100);
    }

    std::vector<nlohmann::ordered_json> updates_of_j1() const {
        std::vector<nlohmann::ordered_json> found;
        for (auto& event : world_.events("job:updated"))
            if (event.payload["id"] == "j1") found.push_back(event.payload);
        return found;
    }

    QueueWorld world_{1};
};

TEST_F(QueueWorkerFailureTest, AnErrorWithoutACancelEndsTheJobFailed) {
    world_.runner.auto_release = true;
    world_.start();
    ASSERT_TRUE(eventually([&] { return world_.status("j1") == "failed"; }));
    ASSERT_TRUE(eventually([&] { return world_.queue->running_count() == 0; }));

    auto job = world_.runtime.block_on(get_job(*world_.db, "j1"));
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->stage, "失败");
    EXPECT_EQ((*job)->error, world_.runner.failure);
    EXPECT_TRUE((*job)->finished_at);

    auto updates = updates_of_j1();
    ASSERT_EQ(updates.size(), 2u);  // the claim's, then the failure's
    EXPECT_EQ(updates[0]["status"], "starting");
    const auto& failed = updates[1];
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["stage"], "失败");
    EXPECT_EQ(failed["error"],
              (nlohmann::ordered_json{
                  {"code", "engine_missing"}, {"message", "未找到 yt-dlp"}, {"detail", "not in PATH"}}));
    EXPECT_TRUE(failed["finishedAt"].is_number());
}

TEST_F(QueueWorkerFailureTest, AnErrorAfterACancelIsDroppedByTheWorker) {
    world_.start();
    ASSERT_TRUE(eventually([&] { return world_.runner.active() == 1; }));
    auto cancelled = world_.runtime.block_on(cancel_job(world_.queue, world_.app, "j1"));
    ASSERT_TRUE(cancelled);
    ASSERT_TRUE(eventually([&] { return world_.queue->running_count() == 0; }));
    settle();

    auto job = world_.runtime.block_on(get_job(*world_.db, "j1"));
    ASSERT_TRUE(job && *job);
    EXPECT_EQ(**job, *cancelled) << "the row is what the cancel stored";
    auto updates = updates_of_j1();
    ASSERT_EQ(updates.size(), 2u);  // the claim's, then cancel_job's
    EXPECT_EQ(updates[1], to_json(*cancelled));
}

}  // namespace
}  // namespace vexa
