#pragma once

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fake_app.h"
#include "infrastructure/db/database.h"
#include "infrastructure/runtime/runtime.h"
#include "release_server.h"
#include "scoped_env.h"
#include "services/queue/job_queue.h"
#include "temp_dir.h"

namespace vexa::test_support {

// One program without a window for the tool installs: a data directory, a
// real database with the proxy set to direct, a job queue, and the release
// hosts pointed at the local fake release server (no routes, no requests
// yet) whose certificate is trusted.
class ToolWorld {
  public:
    ToolWorld()
        : server(fresh_release_server()),
          api_("VEXA_GITHUB_API_BASE", server.https()),
          web_("VEXA_GITHUB_BASE", server.https()),
          ffmpeg_("VEXA_FFMPEG_ARCHIVE_URL", server.https("/ffmpeg/builds/ffmpeg-linux64-gpl.tar.xz")),
          ca_("VEXA_TEST_CA_FILE", server.ca_file()),
          engine_("VEXA_YTDLP", (dir / "old-engine").string()) {
        auto opened = runtime.block_on(open_database(dir / "data" / "vexa-gui.db"));
        if (!opened) throw std::runtime_error("database did not open");
        db.emplace(std::move(*opened));
        sql(R"(INSERT INTO settings VALUES ('proxyMode', '"none"', 0))");
        queue = std::make_shared<JobQueue>(*db, runtime.executor(), 2);
        app.set_app_data_dir(dir / "data");
        app.state().set_db(*db);
        app.state().set_queue(queue);
    }

    // The environment is put back below, and nothing may read it meanwhile.
    ~ToolWorld() {
        runtime.stop();
        if (db) db->close();
    }

    void sql(const std::string& script) {
        auto done = runtime.block_on(db->run([&](Connection& c) { return c.execute_script(script); }));
        if (!done) throw std::runtime_error("sql failed: " + done.error().detail.value_or(""));
    }

    // A small shell script that prints `version` for any argument.
    static std::string tool_script(const std::string& version) {
        return "#!/bin/sh\necho '" + version + "'\n";
    }

    void write_tool(const std::filesystem::path& path, const std::string& version) {
        std::filesystem::create_directories(path.parent_path());
        write_file(path, tool_script(version));
        std::filesystem::permissions(path, std::filesystem::perms(0755));
    }

    // True when the scheduler has a wake-up waiting (it is consumed).
    bool take_wake() {
        auto waiting = asio::co_spawn(runtime.executor(), queue->wait_for_wake(), asio::use_future);
        return waiting.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    }

    template <class T>
    T run(asio::awaitable<T> task) {
        return runtime.block_on(std::move(task));
    }

    Runtime runtime;
    TempDir dir{"vexa-tools"};
    ReleaseServer& server;
    std::optional<DbPool> db;
    std::shared_ptr<JobQueue> queue;
    FakeApp app{runtime};

  private:
    ScopedEnv api_;
    ScopedEnv web_;
    ScopedEnv ffmpeg_;
    ScopedEnv ca_;
    ScopedEnv engine_;
};

}  // namespace vexa::test_support
