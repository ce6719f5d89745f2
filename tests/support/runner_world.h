#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake_app.h"
#include "infrastructure/db/database.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/runtime/runtime.h"
#include "services/download/run_job.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "temp_dir.h"

namespace vexa::test_support {

// One download attempt against a real database file, with the application
// data folder, the job log and the events of a FakeApp.
class RunnerWorld {
  public:
    // `prepare_data` may set up the application data folder (mount a small
    // disk there, say) before the database is made in it.
    explicit RunnerWorld(const std::function<void(const std::filesystem::path&)>& prepare_data = {})
        : app_(runtime_) {
        if (prepare_data) {
            std::filesystem::create_directories(dir_ / "data");
            prepare_data(dir_ / "data");
        }
        auto opened = runtime_.block_on(open_database(dir_ / "data" / "vexa-gui.db"));
        if (!opened) throw std::runtime_error("open_database failed");
        db_.emplace(std::move(*opened));
        queue_ = std::make_unique<JobQueue>(*db_, runtime_.executor(), 2);
        app_.set_app_data_dir(dir_ / "data");
        std::filesystem::create_directories(dir_ / "out");
    }

    // The download archive lies beside the tools folder, in the application data folder.
    std::filesystem::path archive_file() const { return dir_ / "data" / "archive.txt"; }

    // Inserts a job already claimed by the scheduler and answers it as read back.
    Job claim(const std::string& url, const std::string& preset = "best", const DownloadOptions& options = {},
              std::optional<std::string> title = std::nullopt) {
        std::string id = "job-" + std::to_string(++count_);
        auto inserted = runtime_.block_on(db_->run(
            [](Connection& c, std::string id, std::string url, std::string preset, std::string out,
               std::string options, std::optional<std::string> title) {
                return c.execute(
                    "INSERT INTO jobs (id, url, title, preset, output_dir, options_json, status, "
                    "progress_json, "
                    "created_at, started_at) VALUES (?, ?, ?, ?, ?, ?, 'starting', '{}', 1, 2)",
                    {id, url, title, preset, out, options});
            },
            id, url, preset, out_dir().string(), serialize_download_options(options), title));
        EXPECT_TRUE(inserted);
        return read(id);
    }

    Job read(const std::string& id) {
        auto job = runtime_.block_on(get_job(*db_, id));
        EXPECT_TRUE(job && *job);
        return job && *job ? **job : Job{};
    }

    // The output template of the settings, as the settings view saves it.
    void use_output_template(const std::string& text) {
        auto stored = runtime_.block_on(db_->run(
            [](Connection& c, std::string value) {
                return c.execute(
                    "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('outputTemplate', ?, "
                    "1)",
                    {value});
            },
            nlohmann::ordered_json(text).dump()));
        ASSERT_TRUE(stored);
    }

    Result<void> run(Job& job, std::shared_ptr<JobControl> control = std::make_shared<JobControl>()) {
        return runtime_.block_on(run_job(*queue_, app_, job, std::move(control)));
    }

    std::string log_of(const std::string& id) { return read_file(dir_ / "data" / "logs" / (id + ".log")); }

    std::vector<std::string> log_lines(const std::string& id) {
        std::vector<std::string> lines;
        std::string text = log_of(id);
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return lines;
    }

    std::vector<Job> updates() {
        std::vector<Job> jobs;
        for (const auto& e : app_.emitted()) {
            if (e.event != "job:updated") continue;
            Job job;
            job.status =
                job_status_from_text(e.payload["status"].get<std::string>()).value_or(JobStatus::Queued);
            if (e.payload["stage"].is_string()) job.stage = e.payload["stage"].get<std::string>();
            if (e.payload["outputPath"].is_string())
                job.output_path = e.payload["outputPath"].get<std::string>();
            jobs.push_back(job);
        }
        return jobs;
    }

    std::filesystem::path out_dir() const { return dir_ / "out"; }
    const TempDir& dir() const { return dir_; }
    FakeApp& app() { return app_; }
    DbPool& db() { return *db_; }
    JobQueue& queue() { return *queue_; }
    Runtime& runtime() { return runtime_; }

    // Runs still in flight hold the queue and the app by reference.
    ~RunnerWorld() {
        runtime_.stop();
        if (db_) db_->close();
    }

  private:
    TempDir dir_{"vexa-runner"};
    Runtime runtime_{3};
    FakeApp app_;
    std::optional<DbPool> db_;
    std::unique_ptr<JobQueue> queue_;
    int count_ = 0;
};

}  // namespace vexa::test_support
