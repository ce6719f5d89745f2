// What the benches of a job's start share: the clock and medians, an app that
// notes when a job starts and ends, and the world a job runs in (the local
// media site, a database file, the runtime).
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/db/database.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/tool_environment.h"
#include "support/fake_app.h"
#include "support/media_server.h"
#include "support/temp_dir.h"

namespace vexa::bench {

using Clock = std::chrono::steady_clock;

// The lookups as the program makes them, read afresh each time; the benches have no tools folder of their
// own.
inline ToolEnvironment tools() { return ToolEnvironment::from_process(std::nullopt); }

inline double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

inline double time_ms(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return ms_between(start, Clock::now());
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Notes when the job first turns "downloading" (yt-dlp has been started) and
// how it ended.
class TimedApp : public test_support::FakeApp {
  public:
    using FakeApp::FakeApp;

    tl::expected<void, std::string> emit(std::string_view event,
                                         const nlohmann::ordered_json& payload) override {
        if (event == "job:updated") {
            std::string status = payload.value("status", "");
            std::lock_guard lock(mutex_);
            if (status == "downloading" && !downloading_) downloading_ = Clock::now();
            if (status == "completed" || status == "failed" || status == "cancelled") ended_ = status;
        }
        return FakeApp::emit(event, payload);
    }

    void reset() {
        std::lock_guard lock(mutex_);
        downloading_.reset();
        ended_.reset();
    }

    std::optional<Clock::time_point> downloading() const {
        std::lock_guard lock(mutex_);
        return downloading_;
    }

    std::optional<std::string> ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> downloading_;
    std::optional<std::string> ended_;
};

// The local media site, a temporary folder with the program's database in
// it, a runtime of three workers and the app. `db` is empty when the database
// could not be opened.
struct JobWorld {
    explicit JobWorld(const char* name) : dir(name) {
        app.set_app_data_dir(dir / "data");
        auto opened = runtime.block_on(open_database(dir / "data" / "vexa-gui.db"));
        if (opened) db.emplace(std::move(*opened));
        std::filesystem::create_directories(dir / "out");
    }

    test_support::MediaServer server;
    test_support::TempDir dir;
    Runtime runtime{3};
    TimedApp app{runtime};
    std::optional<DbPool> db;
};

}  // namespace vexa::bench
