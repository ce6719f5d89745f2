// A cancel that lands while the scheduler claims its job: it looks for the
// job's run before the run exists, and the run reads its row before the
// cancel is stored. The run's setup then waits on a folder of a mount that
// stopped answering; the cancel must still end it and free its place.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "infrastructure/db/database.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/db/sqlite_uri.h"
#include "services/jobs/job_actions.h"
#include "services/queue/cancel_jobs.h"
#include "services/queue/job_claim.h"
#include "services/queue/job_control.h"
#include "services/queue/queue_scheduler.h"
#include "stalling_mount.h"
#include "support/queue_world.h"
#include "support/scoped_env.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::StallingMount;
using test_support::TempDir;
using test_support::write_file;

std::filesystem::path install_fake_engine(const std::filesystem::path& dir) {
    auto script = dir / "yt-dlp";
    write_file(script, "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\nexit 1\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// Holds one lane of the pool: its work takes the lane's only connection and
// keeps it until `release`, so what is sent after it waits in line.
class LaneHold {
  public:
    void release() { gate_.set_value(); }
    // Work for DbPool::run or DbPool::read that signals its start and waits.
    auto work() {
        return [this](Connection&) -> Result<void> {
            started_.set_value();
            gate_future_.wait();
            return {};
        };
    }
    void wait_started() { started_.get_future().wait(); }

  private:
    std::promise<void> gate_;
    std::shared_future<void> gate_future_ = gate_.get_future().share();
    std::promise<void> started_;
};

class QueueCancelClaimTest : public ::testing::Test {
  protected:
    QueueCancelClaimTest() {
        // The schema, then a pool with one connection per lane: its order of
        // work is the order in which the work was sent.
        auto made = runtime_.block_on(open_database(dir_ / "data" / "vexa-gui.db"));
        if (!made) throw std::runtime_error("open_database failed");
        made->close();
        ConnectionOptions connection;
        connection.uri = sqlite_file_uri(dir_ / "data" / "vexa-gui.db");
        DbPoolOptions pool;
        pool.max_connections = 1;
        pool.max_read_connections = 1;
        db_.emplace(connection, pool);
        queue_ = new_job_queue(runtime_, *db_, 2);  // the real runner
        app_.state().set_db(*db_);
        app_.state().set_queue(queue_);
        app_.set_app_data_dir(dir_ / "data");
    }

    ~QueueCancelClaimTest() override {
        share_.answer();
        stop_jobs_for_quit(queue_, runtime_, 10s);
        runtime_.stop();
    }

    void insert(const std::string& id, const std::filesystem::path& folder) {
        auto work = [](Connection& c, std::string id, std::string folder) {
            return c.execute(
                "INSERT INTO jobs (id, url, preset, output_dir, options_json, status, progress_json, "
                "created_at) VALUES (?, ?, 'best', ?, '{}', 'queued', '{}', 100)",
                {id, "https://media.example.com/" + id, folder});
        };
        ASSERT_TRUE(runtime_.block_on(db_->run(work, id, folder.string())));
    }

    std::string status(const std::string& id) {
        auto job = runtime_.block_on(get_job(*db_, id));
        return job && *job ? std::string(job_status_text((*job)->status)) : "(none)";
    }

    void hold(LaneHold& hold, bool writes) {
        auto held = [](DbPool db, LaneHold& hold, bool writes) -> asio::awaitable<void> {
            auto work = hold.work();  // named: see DbPool::run
            if (writes)
                (void)co_await db.run(work);
            else
                (void)co_await db.read(work);
        };
        asio::co_spawn(runtime_.executor(), held(*db_, hold, writes), asio::detached);
        hold.wait_started();
    }

    // Waits until every piece of work sent to the read lane so far has been
    // answered and its awaiting task has gone on: the runtime has one
    // thread, which runs the answers in the order they came.
    void drain_reads() {
        auto probe = [](DbPool db) -> asio::awaitable<void> {
            (void)co_await db.read([](Connection&) -> Result<void> { return {}; });
        };
        asio::co_spawn(runtime_.executor(), probe(*db_), asio::use_future).get();
    }

    TempDir dir_{"vexa-cancel-claim"};
    ScopedEnv engine_{"VEXA_YTDLP", install_fake_engine(dir_.path()).string()};
    StallingMount share_{dir_.path()};
    Runtime runtime_{1};  // one thread: the answers of the pool run in order
    std::optional<DbPool> db_;
    test_support::FakeApp app_{runtime_};
    std::shared_ptr<JobQueue> queue_;
};

// The scheduler's steps are taken one by one here (claim, running entry,
// worker), with the cancel placed between them: it looks for the run after
// the claim and before the entry, and its write waits until the run has read
// its row as `starting`.
TEST_F(QueueCancelClaimTest, ACancelBetweenTheClaimAndTheRunsStartEndsTheRun) {
    if (!share_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    insert("j1", share_.path() / "b");
    share_.hang();

    auto claimed = runtime_.block_on(claim_next_job(*db_, ClaimFilter{}));
    ASSERT_TRUE(claimed && *claimed);
    Job job = std::move(**claimed);
    ASSERT_EQ(status("j1"), "starting");

    LaneHold writes;
    hold(writes, true);
    auto cancel = asio::co_spawn(runtime_.executor(), cancel_job(queue_, app_, "j1"), asio::use_future);
    // The cancel has read the row and looked for the run; its write waits.
    drain_reads();
    ASSERT_EQ(cancel.wait_for(0s), std::future_status::timeout);
    EXPECT_FALSE(queue_->is_running("j1"));

    auto control = queue_->enter_running(job);
    ASSERT_TRUE(control);
    app_.runtime().spawn("job worker", job_worker(queue_, app_, job, control));
    // The run has read its row (`starting`) and begun: its log has the attempt's header.
    auto log = dir_ / "data" / "logs" / "j1.log";
    ASSERT_TRUE(eventually([&] { return !read_file(log).empty(); }));

    writes.release();
    auto cancelled = cancel.get();
    ASSERT_TRUE(cancelled) << format_app_error_with_detail(cancelled.error());
    EXPECT_EQ(cancelled->status, JobStatus::Cancelled);
    // Its folder still does not answer: only the cancel ends the run.
    EXPECT_TRUE(eventually([&] { return !queue_->is_running("j1"); }))
        << "the cancelled run still holds its place";
    EXPECT_TRUE(control->cancelled());
    EXPECT_EQ(status("j1"), "cancelled");
}

}  // namespace
}  // namespace vexa
