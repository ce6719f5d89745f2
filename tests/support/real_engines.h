#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "eventually.h"
#include "infrastructure/http/http_client.h"
#include "services/queue/job_control.h"
#include "support/media_server.h"
#include "support/runner_world.h"
#include "support/scoped_env.h"

namespace vexa::test_support {

// A real yt-dlp that a test's cases run with: Debian's, and the current
// release beside the project (VEXA_CURRENT_YTDLP, set by the integration
// tests' build), which a case skips when it is absent.
struct Engine {
    const char* name;
    std::optional<std::string> path;  // nothing: Debian's, found in PATH
};

inline void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

#ifdef VEXA_CURRENT_YTDLP
inline const Engine kEngines[] = {
    {"debian", std::nullopt},
    {"current", std::string(VEXA_CURRENT_YTDLP)},
};
#endif

// The entries of `dir`, sorted.
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Jobs of the media server's links run with the engine of the test's
// parameter; a case with the current yt-dlp skips where it is absent.
class RealEngineJobs : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override {
        if (GetParam().path && !std::filesystem::exists(*GetParam().path))
            GTEST_SKIP() << "no current yt-dlp at " << *GetParam().path;
    }

    // The server's own bytes at `path`.
    std::string fetch(std::string_view path) const {
        HttpClient client(HttpClientConfig{.proxy = ProxyRoute{}});
        auto answer = client.get(HttpRequest(server_.url(path)), 1 << 24);
        EXPECT_TRUE(answer);
        return answer ? answer->body : "";
    }

    // A job of `path` run to its end, expected to complete: its row.
    Job completed(const std::string& path, const std::string& preset = "best",
                  const DownloadOptions& options = {}) {
        Job job = world_.claim(server_.url(path), preset, options);
        EXPECT_TRUE(world_.run(job));
        Job row = world_.read(job.id);
        EXPECT_EQ(row.status, JobStatus::Completed) << (row.error ? row.error->detail.value_or("") : "");
        EXPECT_TRUE(row.output_path);
        return row;
    }
    Job completed(const std::string& path, const DownloadOptions& options) {
        return completed(path, "best", options);
    }

    // A download cancelled once it has begun to write: the job's row as it
    // was last, left in the list.
    Job cancel_halfway(const std::string& path, const std::string& preset, const DownloadOptions& options) {
        Job job = world_.claim(server_.url(path), preset, options);
        auto control = std::make_shared<JobControl>();
        auto run = std::async(std::launch::async, [&] { return world_.run(job, control); });
        // Its file is recorded (the last, after any subtitles) and its partial
        // file holds more than a subtitle file would. A current yt-dlp took
        // over a minute and a half to start with every core busy.
        EXPECT_TRUE(eventually(
            [&] {
                const Job row = world_.read(job.id);
                if (row.files.downloads.empty()) return false;
                std::error_code error;
                const auto size = std::filesystem::file_size(row.files.downloads.back() + ".part", error);
                return !error && size >= 4096;
            },
            std::chrono::minutes(10)))
            << "the download never began to write";
        control->cancel();
        EXPECT_TRUE(run.get());
        return world_.read(job.id);
    }

    ScopedEnv engine_{"VEXA_YTDLP", GetParam().path};
    MediaServer server_;
    RunnerWorld world_;
};

}  // namespace vexa::test_support
