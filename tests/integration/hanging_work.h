#pragma once

// The whole back end beside work that hangs: the fixture of the tests of
// hung tools, hosts and mounts, with the helpers that read their answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/db/database.h"
#include "infrastructure/process/child_process.h"
#include "infrastructure/runtime/path_call.h"
#include "lib/dispatcher.h"
#include "services/queue/job_queue.h"
#include "services/queue/queue_scheduler.h"
#include "stalling_mount.h"
#include "support/fake_app.h"
#include "support/runner_world.h"
#include "support/scoped_env.h"
#include "support/silent_host.h"
#include "support/temp_dir.h"

namespace vexa::hanging_work {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using test_support::FakeApp;
using test_support::ScopedEnv;
using test_support::SilentHost;
using test_support::StallingMount;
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

// Whether `check` holds within `bound`; the bound only keeps a broken build
// from hanging the suite.
inline bool eventually(const std::function<bool()>& check, std::chrono::seconds bound = 60s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return check();
}

inline std::size_t answered_count(const std::vector<std::shared_ptr<Answer>>& answers) {
    std::size_t count = 0;
    for (const auto& answer : answers) count += answer->answered();
    return count;
}

// What a test changes of the back end it gets.
struct BackEndSetup {
    unsigned workers = 0;  // 0: the program's number
    std::size_t concurrency = 2;
    bool start_at_once = true;               // else the test calls start()
    std::chrono::seconds list_bound = 120s;  // what job_row gives list_jobs
};

// The whole back end as the program sets it up: a database, the queue with
// its scheduler and the real yt-dlp runner, and the runtime with the
// program's number of workers.
class HangingWork : public ::testing::Test {
  protected:
    explicit HangingWork(const BackEndSetup& setup = {})
        : runtime_(setup.workers), list_bound_(setup.list_bound) {
        std::filesystem::create_directories(dir_ / "out");
        auto opened = runtime_.block_on(open_database(dir_ / "data" / "vexa-gui.db"));
        if (!opened) throw std::runtime_error("open_database failed");
        app_.set_app_data_dir(dir_ / "data");
        app_.state().set_db(*opened);
        queue_ = new_job_queue(runtime_, *opened, setup.concurrency);
        app_.state().set_queue(queue_);
        if (setup.start_at_once) start();
    }

    void start() { start_queue(queue_, app_); }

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

    // A yt-dlp whose downloads print progress, then write their file into the
    // job's folder (where it runs) and name it. A link with "hold" in it goes on printing
    // until the file `release` exists.
    void install_finishing_engine(const std::filesystem::path& release) {
        auto script = dir_ / "yt-dlp";
        test_support::write_file(
            script,
            "#!/bin/sh\n"
            "if [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
            "for a in \"$@\"; do link=$a; done\n"
            "i=0\n"
            "while :; do i=$((i+1)); echo \"__VEXA_DL__ {\\\"downloaded_bytes\\\": $i, \\\"total_bytes\\\": "
            "100000}\"; sleep 0.05\n"
            "  case $link in *hold*) [ -e '" +
                release.string() +
                "' ] && break;; *) [ $i -ge 3 ] && break;; esac\n"
                "done\n"
                "file=\"${link##*/}.mp4\"\n"
                "echo x > \"$file\" && echo \"__VEXA_FILE__ \\\"$file\\\"\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        engine_.emplace("VEXA_YTDLP", script.string());
    }

    std::shared_ptr<Answer> send(std::string name, ordered_json args = ordered_json::object()) {
        auto answer = std::make_shared<Answer>();
        EXPECT_TRUE(dispatch_command(app_, CommandRequest{std::move(name), std::move(args), answer}));
        return answer;
    }

    // The answer of a command sent now, given `bound` to come.
    ordered_json call(std::string name, ordered_json args = ordered_json::object(),
                      std::chrono::seconds bound = 120s) {
        auto answer = send(std::move(name), std::move(args));
        EXPECT_TRUE(answer->wait(bound)) << "no answer in " << bound.count() << " s";
        return answer->value();
    }

    // The answer of a command and the time it took, given at most `bound`.
    struct Timed {
        std::shared_ptr<Answer> answer;
        std::chrono::milliseconds took;
    };
    Timed timed(std::string name, ordered_json args, std::chrono::seconds bound = 30s) {
        const auto asked = std::chrono::steady_clock::now();
        auto answer = send(name, std::move(args));
        (void)answer->wait(bound);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        std::cout << "[latency] " << name << ": " << took.count() << " ms\n";
        return {answer, took};
    }

    void expect_ordinary_work_answers(const std::string& name);
    void expect_ordinary_work_answers_at_once(const std::string& name, const std::filesystem::path& out,
                                              const std::vector<std::shared_ptr<Answer>>& hung = {});

    // Ordinary work answered at once beside the calls `hung` on a place that
    // does not answer: none of them has given up yet. Work that waited behind
    // them would answer only once they gave up, at their limit; when no such
    // calls are left (they gave up before), within that limit. A machine with
    // every core busy may take seconds for the work itself, so its time alone
    // says nothing shorter.
    void expect_answered_beside(const Timed& work, const std::string& name,
                                const std::vector<std::shared_ptr<Answer>>& hung) {
        if (!hung.empty()) {
            EXPECT_EQ(answered_count(hung), 0u) << name << " waited for the hung calls to give up";
        }
        EXPECT_LT(work.took, kPathAnswerLimit) << name << " waited behind the hung work";
    }

    // list_jobs and get_settings answer at once beside the hanging work.
    void expect_reads_answer(const std::vector<std::shared_ptr<Answer>>& hung = {}) {
        expect_answered_beside(timed("list_jobs", ordered_json::object()), "list_jobs", hung);
        expect_answered_beside(timed("get_settings", ordered_json::object()), "get_settings", hung);
    }

    static ordered_json enqueue_args(const std::string& url, const std::filesystem::path& folder) {
        return {{"request", {{"url", url}, {"preset", "best"}, {"outputDir", folder.string()}}}};
    }

    std::string enqueue(const std::string& url, const std::filesystem::path& folder = {}) {
        const auto out = folder.empty() ? dir_ / "out" : folder;
        ordered_json request = {{"url", url}, {"preset", "best"}, {"outputDir", out.string()}};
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

    // The job's row as list_jobs answers it; null when it is not listed.
    ordered_json job_row(const std::string& id) {
        ordered_json jobs = call("list_jobs", ordered_json::object(), list_bound_);
        EXPECT_TRUE(jobs.is_array()) << jobs;
        if (jobs.is_array())
            for (const auto& job : jobs)
                if (job["id"] == id) return job;
        return nullptr;
    }

    bool wait_for_status(const std::string& id, const std::string& status, std::chrono::seconds bound = 60s) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            if (job_row(id).value("status", "") == status) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    void store_setting(const std::string& key, const std::string& json_value) {
        auto db = app_.state().db();
        auto stored = runtime_.block_on(db->run(
            [](Connection& c, std::string key, std::string value) {
                return c.execute("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, 1)",
                                 {key, value});
            },
            key, json_value));
        ASSERT_TRUE(stored);
    }

    TempDir dir_{"vexa-hanging"};
    std::optional<ScopedEnv> engine_;
    Runtime runtime_;
    FakeApp app_{runtime_};
    std::shared_ptr<JobQueue> queue_;
    std::chrono::seconds list_bound_;
};

// The folder an answer says did not answer: code and message as for any
// unusable folder, a detail that says why.
inline void expect_folder_stall(const std::shared_ptr<Answer>& answer, const std::string& detail_part) {
    ASSERT_TRUE(answer->answered());
    EXPECT_FALSE(answer->resolved()) << answer->value();
    const ordered_json error = answer->value();
    EXPECT_EQ(error.value("message", ""), "下载目录不可用") << error;
    EXPECT_NE(error.value("detail", "").find(detail_part), std::string::npos) << error;
}

// The seconds a refusal says the place has been silent.
inline long long silent_seconds(const ordered_json& error) {
    const std::string detail = error.value("detail", "");
    const std::string before = "已有 ";
    const auto at = detail.find(before);
    if (at == std::string::npos) return -1;
    return std::atoll(detail.c_str() + at + before.size());
}

// Enqueues into new folders under `folder`, sent together; each gives up at
// its limit, naming `mount`.
inline void expect_enqueues_give_up_naming(const std::vector<std::shared_ptr<Answer>>& stuck,
                                           const std::filesystem::path& mount) {
    for (const auto& answer : stuck) {
        ASSERT_TRUE(answer->wait(60s)) << "enqueue_job into the hung mount never answered";
        expect_folder_stall(answer, "秒内响应");
        expect_folder_stall(answer, mount.string() + " 上的文件系统无响应");
    }
}

// An ordinary folder's enqueue and a save of the settings with an ordinary
// download folder both succeed (neither gets the answer that no thread was
// free in time).
inline void HangingWork::expect_ordinary_work_answers(const std::string& name) {
    auto ordinary = timed(
        "enqueue_job", enqueue_args("https://example.org/" + name, dir_ / "out" / (name + "-enqueue")), 30s);
    EXPECT_TRUE(ordinary.answer->resolved()) << ordinary.answer->value();
    ordered_json settings = call("get_settings");
    settings["downloadDir"] = (dir_ / "out" / (name + "-settings")).string();
    auto saved = timed("save_settings", {{"settings", settings}}, 30s);
    EXPECT_TRUE(saved.answer->resolved()) << saved.answer->value();
    expect_reads_answer();
}

// Ordinary work sent while calls on hung places hold their threads: an
// enqueue into an ordinary folder, a save of the settings and a check of the
// ordinary ffmpeg each answer as they would with nothing hung, before the
// hung calls `hung` (when they have not given up yet) give up at their limit.
inline void HangingWork::expect_ordinary_work_answers_at_once(
    const std::string& name, const std::filesystem::path& out,
    const std::vector<std::shared_ptr<Answer>>& hung) {
    auto ordinary =
        timed("enqueue_job", enqueue_args("https://example.org/" + name, out / (name + "-enqueue")));
    EXPECT_TRUE(ordinary.answer->resolved()) << ordinary.answer->value();
    expect_answered_beside(ordinary, "an ordinary enqueue", hung);
    ordered_json settings = call("get_settings");
    settings["downloadDir"] = (out / (name + "-settings")).string();
    auto saved = timed("save_settings", {{"settings", settings}});
    EXPECT_TRUE(saved.answer->resolved()) << saved.answer->value();
    expect_answered_beside(saved, "a save", hung);
    // An ffmpeg on an ordinary folder that answers at once: Debian's own takes
    // seconds to start on a loaded machine (over 6 s with every core busy),
    // which would leave its time saying nothing of a wait behind the mounts.
    const auto ffmpeg = dir_ / "quick-tools" / "ffmpeg";
    if (!std::filesystem::exists(ffmpeg)) {
        std::filesystem::create_directories(ffmpeg.parent_path());
        test_support::write_file(ffmpeg, "#!/bin/sh\necho 'ffmpeg version 5.1-quick'\n");
        std::filesystem::permissions(ffmpeg, std::filesystem::perms::owner_all);
    }
    auto checked = timed("validate_ffmpeg", {{"path", ffmpeg.string()}});
    EXPECT_TRUE(checked.answer->resolved()) << checked.answer->value();
    EXPECT_TRUE(checked.answer->value().value("available", false)) << checked.answer->value();
    expect_answered_beside(checked, "validate_ffmpeg", hung);
}

}  // namespace vexa::hanging_work
