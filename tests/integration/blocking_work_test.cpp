// The program's commands and downloads beside work that hangs: probes and
// thumbnail downloads of a host that never answers, a cookie file that is a
// FIFO. The hanging work waits on the blocking pool; the runtime's workers
// stay free for everything else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/db/database.h"
#include "lib/dispatcher.h"
#include "services/queue/queue_scheduler.h"
#include "support/fake_app.h"
#include "support/runner_world.h"
#include "support/scoped_env.h"
#include "support/silent_host.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using test_support::FakeApp;
using test_support::ScopedEnv;
using test_support::SilentHost;
using test_support::TempDir;

// Remembers the one answer of a command.
class Answer : public CommandReply {
  public:
    void resolve(std::string json_text) override { record(true, std::move(json_text)); }
    void reject(std::string json_text) override { record(false, std::move(json_text)); }

    // The bound only keeps a broken build from hanging the suite.
    bool wait(std::chrono::seconds bound = 120s) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, bound, [&] { return answered_; });
    }
    bool answered() const {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    bool resolved() const {
        std::lock_guard lock(mutex_);
        return resolved_;
    }
    ordered_json value() const {
        std::lock_guard lock(mutex_);
        return ordered_json::parse(text_, nullptr, false);
    }

  private:
    void record(bool resolved, std::string text) {
        {
            std::lock_guard lock(mutex_);
            answered_ = true;
            resolved_ = resolved;
            text_ = std::move(text);
        }
        done_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool answered_ = false;
    bool resolved_ = false;
    std::string text_;
};

std::size_t answered_count(const std::vector<std::shared_ptr<Answer>>& answers) {
    std::size_t count = 0;
    for (const auto& answer : answers) count += answer->answered();
    return count;
}

// The whole back end as the program sets it up: a database, the queue with
// its scheduler and the real yt-dlp runner, and the runtime with the
// program's number of workers.
class HangingWork : public ::testing::Test {
  protected:
    HangingWork() {
        std::filesystem::create_directories(dir_ / "out");
        auto opened = runtime_.block_on(open_database(dir_ / "data" / "vexa-gui.db"));
        if (!opened) throw std::runtime_error("open_database failed");
        app_.set_app_data_dir(dir_ / "data");
        app_.state().set_db(*opened);
        auto queue = new_job_queue(runtime_, *opened, 2);
        app_.state().set_queue(queue);
        start_queue(queue, app_);
    }

    // A yt-dlp whose probes fetch the link and wait for its host as long as
    // it takes (curl without a time limit), and whose downloads print a
    // progress line every 50 ms until they are cancelled.
    void install_engine() {
        auto script = dir_ / "yt-dlp";
        test_support::write_file(
            script,
            "#!/bin/sh\n"
            "if [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
            "for a in \"$@\"; do link=$a; done\n"
            "for a in \"$@\"; do [ \"$a\" = --dump-single-json ] && exec curl -s \"$link\"; done\n"
            "i=0\n"
            "while :; do i=$((i+1)); echo \"__VEXA_DL__ {\\\"downloaded_bytes\\\": $i, \\\"total_bytes\\\": "
            "100000}\";"
            " sleep 0.05; done\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        engine_.emplace("VEXA_YTDLP", script.string());
    }

    std::shared_ptr<Answer> send(std::string name, ordered_json args = ordered_json::object()) {
        auto answer = std::make_shared<Answer>();
        EXPECT_TRUE(dispatch_command(app_, CommandRequest{std::move(name), std::move(args), answer}));
        return answer;
    }

    ordered_json call(std::string name, ordered_json args = ordered_json::object()) {
        auto answer = send(std::move(name), std::move(args));
        EXPECT_TRUE(answer->wait());
        return answer->value();
    }

    std::string enqueue(const std::string& url) {
        ordered_json request = {{"url", url}, {"preset", "best"}, {"outputDir", (dir_ / "out").string()}};
        ordered_json job = call("enqueue_job", {{"request", request}});
        EXPECT_TRUE(job.is_object()) << job;
        return job.value("id", "");
    }

    // The job:updated events for `id` with a progress figure.
    std::size_t progress_events(const std::string& id) {
        std::size_t count = 0;
        for (const auto& e : app_.emitted())
            count += e.event == "job:updated" && e.payload["id"] == id &&
                     e.payload["progress"]["percent"].is_number();
        return count;
    }

    bool wait_for_progress(const std::string& id, std::size_t count) {
        for (int i = 0; i < 1200; ++i) {
            if (progress_events(id) >= count) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    void store_setting(const std::string& key, const std::string& json_value) {
        auto db = app_.state().db();
        auto stored = runtime_.block_on(db->run(
            [](Connection& c, std::string key, std::string value) {
                return c.execute("INSERT INTO settings (key, value, updated_at) VALUES (?, ?, 1)",
                                 {key, value});
            },
            key, json_value));
        ASSERT_TRUE(stored);
    }

    TempDir dir_{"vexa-hanging"};
    std::optional<ScopedEnv> engine_;
    Runtime runtime_;
    FakeApp app_{runtime_};
};

TEST_F(HangingWork, CommandsAndProgressGoOnBesideHangingProbesAndThumbnails) {
    install_engine();
    store_setting("proxyMode", "\"none\"");
    const std::string job = enqueue("https://example.org/running");
    ASSERT_TRUE(wait_for_progress(job, 3)) << "the download never showed progress";

    SilentHost probe_host;
    SilentHost image_host;
    std::vector<std::shared_ptr<Answer>> probes, thumbnails;
    for (int i = 0; i < 8; ++i)
        probes.push_back(send("probe_media", {{"url", probe_host.origin() + "/v" + std::to_string(i)}}));
    // Every probe's yt-dlp is waiting on the host before the images start.
    ASSERT_TRUE(probe_host.wait_for_connections(8)) << probe_host.connections() << " probes connected";
    for (int i = 0; i < 16; ++i)
        thumbnails.push_back(
            send("get_thumbnail", {{"url", image_host.origin() + "/t" + std::to_string(i) + ".jpg"}}));
    ASSERT_TRUE(image_host.wait_for_connections(4)) << image_host.connections() << " images requested";

    const std::size_t progress_before = progress_events(job);
    auto jobs = send("list_jobs");
    auto settings = send("get_settings");
    ASSERT_TRUE(jobs->wait());
    ASSERT_TRUE(settings->wait());
    ASSERT_TRUE(wait_for_progress(job, progress_before + 3)) << "progress stopped beside the hanging work";

    // All of that happened while every probe still hung, and while at most
    // the first round of four image downloads could have given up.
    EXPECT_EQ(answered_count(probes), 0u);
    EXPECT_LE(answered_count(thumbnails), 4u);
    EXPECT_TRUE(jobs->resolved()) << jobs->value();
    EXPECT_TRUE(jobs->value().is_array());
    EXPECT_TRUE(settings->resolved()) << settings->value();
    EXPECT_TRUE(settings->value().is_object());

    // Dropping the connections ends the hanging work at once.
    probe_host.close();
    image_host.close();
    for (const auto& answer : probes) EXPECT_TRUE(answer->wait());
    for (const auto& answer : thumbnails) EXPECT_TRUE(answer->wait());
    EXPECT_TRUE(send("cancel_job", {{"id", job}})->wait());
}

TEST_F(HangingWork, AFifoCookieFileFailsTheRunAndTheProbeWithoutStoppingOthers) {
    install_engine();
    const auto fifo = dir_ / "cookies.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    store_setting("cookiesFile", ordered_json(fifo.string()).dump());

    const std::string job = enqueue("https://example.org/with-cookies");
    ordered_json probe = call("probe_media", {{"url", "https://example.org/probe"}});
    ASSERT_TRUE(probe.is_object()) << probe;
    EXPECT_EQ(probe.value("code", ""), "cookies_failed") << probe;

    ordered_json row;
    for (int i = 0; i < 1200; ++i) {
        ordered_json jobs = call("list_jobs");
        ASSERT_TRUE(jobs.is_array()) << jobs;
        for (const auto& j : jobs)
            if (j["id"] == job) row = j;
        if (row.value("status", "") == "failed") break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(row.value("status", ""), "failed") << row;
    ASSERT_TRUE(row["error"].is_object()) << row;
    EXPECT_EQ(row["error"].value("code", ""), "cookies_failed") << row;
    EXPECT_TRUE(call("get_settings").is_object());
}

}  // namespace
}  // namespace vexa
