#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "eventually.h"
#include "fake_app.h"
#include "infrastructure/db/clock.h"
#include "infrastructure/db/database.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/process/child_process.h"
#include "infrastructure/runtime/runtime.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "services/queue/queue_scheduler.h"
#include "temp_dir.h"

namespace vexa::test_support {

// Stands in for the yt-dlp runner. Without a script each run waits until the
// test releases it (or it is cancelled); with a script it runs that script as
// its child, tied to the attempt's JobControl the way the real runner is.
// Either way a cancelled run stores `cancelled` and a released one
// `completed`, each guarded by the active statuses.
class FakeRunner {
  public:
    std::optional<std::filesystem::path> script;
    bool auto_release = false;  // every run ends at once
    // Every run ends by answering this error instead of storing an outcome,
    // as the real runner does when it cannot go on.
    std::optional<AppError> failure;

    JobRunner as_runner() {
        return [this](JobQueue& queue, AppHandle& app, Job& job,
                      std::shared_ptr<JobControl> control) -> asio::awaitable<Result<void>> {
            return run(queue, app, job, std::move(control));
        };
    }

    void release(const std::string& id) {
        std::lock_guard lock(mutex_);
        released_.insert(id);
        changed_.notify_all();
    }

    std::vector<std::string> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }

    std::size_t active() const {
        std::lock_guard lock(mutex_);
        return active_;
    }

    std::size_t most_at_once() const {
        std::lock_guard lock(mutex_);
        return most_at_once_;
    }

    std::vector<pid_t> children() const {
        std::lock_guard lock(mutex_);
        std::vector<pid_t> pids;
        for (const auto& [id, pid] : children_) pids.push_back(pid);
        return pids;
    }

    // Workers run in parallel, so the order of the children says nothing about whose they are.
    std::optional<pid_t> child_of(const std::string& id) const {
        std::lock_guard lock(mutex_);
        for (const auto& [owner, pid] : children_)
            if (owner == id) return pid;
        return std::nullopt;
    }

  private:
    asio::awaitable<Result<void>> run(JobQueue& queue, AppHandle& app, Job& job,
                                      std::shared_ptr<JobControl> control) {
        {
            std::lock_guard lock(mutex_);
            started_.push_back(job.id);
            most_at_once_ = std::max(most_at_once_, ++active_);
        }
        auto body = [this, id = job.id, control]() -> asio::awaitable<void> {
            if (script)
                run_child(id, *control);
            else
                wait_for_release(id, *control);
            co_return;
        };
        co_await asio::co_spawn(app.runtime().blocking(BlockingKind::download), std::move(body),
                                asio::use_awaitable);
        {
            std::lock_guard lock(mutex_);
            --active_;
        }
        if (failure) co_return fail(*failure);
        DbPool db = queue.db();
        if (control->cancelled()) {
            (void)co_await mark_attempt_cancelled(db, job.id);
            co_return Result<void>{};
        }
        auto complete = [](Connection& c, const std::string& id) {
            return c.execute(
                "UPDATE jobs SET status = 'completed', finished_at = ? WHERE id = ? AND status IN "
                "('starting', 'downloading', 'postprocessing')",
                {now_millis(), id});
        };
        auto done = co_await db.run(complete, job.id);
        if (!done) co_return fail(done.error());
        co_return Result<void>{};
    }

    void wait_for_release(const std::string& id, const JobControl& control) {
        std::unique_lock lock(mutex_);
        while (!auto_release && !released_.contains(id) && !control.cancelled()) {
            changed_.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    void run_child(const std::string& id, JobControl& control) {
        ProcessLaunch launch{.program = *script,
                             .args = {},
                             .stdout_mode = OutputMode::discard,
                             .stderr_mode = OutputMode::discard};
        auto child = spawn_process(launch);
        if (!child) {
            ADD_FAILURE() << "fake yt-dlp did not start: " << child.error().message << " "
                          << child.error().detail.value_or("");
            return;
        }
        {
            std::lock_guard lock(mutex_);
            children_.emplace_back(id, child->pid());
        }
        control.record_process(child->pid());
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(child->pid()), &info, WEXITED | WNOWAIT) < 0 &&
               errno == EINTR) {
        }
        control.clear_process();
        (void)child->wait();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> released_;
    std::vector<std::string> started_;
    std::vector<std::pair<std::string, pid_t>> children_;
    std::size_t active_ = 0;
    std::size_t most_at_once_ = 0;
};

// A queue on a real database file with a fake runner, and the helpers to
// put rows in and read them back.
class QueueWorld {
  public:
    explicit QueueWorld(std::uint64_t concurrency = 2) {
        auto opened = runtime.block_on(open_database(dir / "vexa-gui.db"));
        if (!opened) throw std::runtime_error(opened.error().detail.value_or("open failed"));
        db.emplace(std::move(*opened));
        queue = new_job_queue(runtime, *db, concurrency, runner.as_runner());
        app.state().set_db(*db);
        app.state().set_queue(queue);
        app.set_app_data_dir(dir / "data");
    }

    ~QueueWorld() {
        // Workers hold the app and the runner by reference: no job may start
        // from here on, and every run ends before they go.
        for (const auto& [id, control] : queue->begin_shutdown()) control->cancel();
        queue->wait_until_idle(kEventuallyLimit);
        runtime.stop();
        db->close();
    }

    void insert(const std::string& id, std::int64_t created_at, const std::string& status = "queued",
                std::optional<std::string> url = {}, std::optional<std::string> output_dir = {},
                std::optional<std::string> output_path = {}) {
        std::string folder = output_dir.value_or((dir / "out").string());
        std::string link = url.value_or("https://example.com/" + id);
        auto work = [&](Connection& c) {
            return c.execute(
                "INSERT INTO jobs (id, url, preset, output_dir, options_json, status, progress_json, "
                "created_at, "
                "output_path) VALUES (?, ?, 'best', ?, '{}', ?, '{}', ?, ?)",
                {id, link, folder, status, created_at, output_path});
        };
        auto inserted = runtime.block_on(db->run(work));
        if (!inserted) throw std::runtime_error(inserted.error().detail.value_or("insert failed"));
    }

    std::string status(const std::string& id) {
        auto job = runtime.block_on(get_job(*db, id));
        if (!job || !*job) return "(none)";
        return std::string(job_status_text((*job)->status));
    }

    std::vector<FakeApp::Emitted> events(const std::string& name) const {
        std::vector<FakeApp::Emitted> found;
        for (auto& event : app.emitted())
            if (event.event == name) found.push_back(event);
        return found;
    }

    void start() { start_queue(queue, app); }

    Runtime runtime;
    TempDir dir{"vexa-queue"};
    std::optional<DbPool> db;
    FakeRunner runner;
    FakeApp app{runtime};
    std::shared_ptr<JobQueue> queue;
};

}  // namespace vexa::test_support
