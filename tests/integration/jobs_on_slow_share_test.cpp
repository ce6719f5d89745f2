// Downloads into a share that answers every call, only slowly (a NAS over a
// VPN, sshfs on a slow link), with the real yt-dlp (Debian's and the current
// one): a slow share is never taken for one that hangs. Enqueue is accepted,
// a plain and a merged download complete with their files, and no text says
// that the share does not answer. Beside them, a folder whose permission
// check hangs costs one start its limit, and the starts after it are refused
// at once while it stays silent, so a local job behind them starts soon.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "hanging_work.h"
#include "stalling_mount.h"
#include "support/media_server.h"
#include "support/real_engines.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using hanging_work::eventually;
using nlohmann::ordered_json;
using test_support::Engine;
using test_support::MediaServer;
using test_support::StallingMount;

// The back end with the real yt-dlp of the test's parameter, three places,
// a local media site and a share beside an ordinary folder.
class ShareJobs : public hanging_work::HangingWork {
  protected:
    ShareJobs() : HangingWork({.workers = 2, .concurrency = 3, .start_at_once = false, .list_bound = 10s}) {
        store_setting("proxyMode", "\"none\"");
    }

    void use_engine(const Engine& engine) {
        if (engine.path && !std::filesystem::exists(*engine.path))
            GTEST_SKIP() << "no current yt-dlp at " << *engine.path;
        if (!share_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
        engine_.emplace("VEXA_YTDLP", engine.path.value_or(test_support::program_in_path("yt-dlp").string()));
    }

    // Enqueues and answers the job, or the error, as the page gets it.
    ordered_json enqueue_into(const std::string& url, const std::filesystem::path& folder,
                              const std::string& preset = "best") {
        ordered_json request = {{"url", url}, {"preset", preset}, {"outputDir", folder.string()}};
        return call("enqueue_job", {{"request", request}}, 60s);
    }

    MediaServer media_;
    StallingMount share_{dir_ / "share"};
};

// What no job on a share that answers may say: that it does not.
void expect_no_hang_said(const ordered_json& job) {
    const std::string text = job.dump();
    EXPECT_EQ(text.find("无响应"), std::string::npos) << job;
    EXPECT_EQ(text.find("did not answer"), std::string::npos) << job;
}

class JobsOnASlowShare : public ShareJobs, public ::testing::WithParamInterface<std::tuple<Engine, int>> {
  protected:
    void SetUp() override { use_engine(std::get<0>(GetParam())); }
};

// Every call on the share is answered after the delay of the parameter: an
// enqueue into a new folder there (a dozen calls one after another), a plain
// download and a merged one with their file checks and their log, all take
// longer, and all succeed, and so does a removal with its file.
TEST_P(JobsOnASlowShare, EnqueueAndDownloadsSucceedOnlySlower) {
    const int delay_ms = std::get<1>(GetParam());
    share_.slow(delay_ms);
    const auto folder = share_.path() / "new" / "deeper";
    const ordered_json clip = enqueue_into(media_.url("/dir/30000/clip1.mp4"), folder);
    ASSERT_TRUE(clip.contains("id")) << clip;
    const ordered_json merged = enqueue_into(media_.url("/dash.mpd"), folder);
    ASSERT_TRUE(merged.contains("id")) << merged;
    start();

    std::filesystem::path clip_file;
    for (const ordered_json& job : {clip, merged}) {
        const std::string id = job.value("id", "");
        EXPECT_TRUE(eventually(
            [&] {
                const std::string status = job_row(id).value("status", "");
                return status == "completed" || status == "failed" || status == "cancelled";
            },
            900s))
            << job_row(id);
        const ordered_json row = job_row(id);
        EXPECT_EQ(row.value("status", ""), "completed") << row;
        expect_no_hang_said(row);
        ASSERT_TRUE(row["outputPath"].is_string()) << row;
        const std::filesystem::path file = row["outputPath"].get<std::string>();
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << row;
        if (id == clip.value("id", "")) {
            clip_file = file;
            EXPECT_EQ(std::filesystem::file_size(file), 30000u) << row;
        } else {
            EXPECT_GT(std::filesystem::file_size(file), 0u) << row;
        }
    }
    // A removal with its files looks into the folder and deletes there.
    const ordered_json removed =
        call("remove_job", {{"id", clip.value("id", "")}, {"deleteFile", true}}, 120s);
    EXPECT_FALSE(removed.contains("code")) << removed;
    EXPECT_FALSE(clip_file.empty() || std::filesystem::exists(clip_file)) << removed;
    EXPECT_FALSE(runtime_.hanging_places().find(folder.string())) << "the slow share was taken to hang";
}

std::vector<std::tuple<Engine, int>> slow_cases() {
    std::vector<std::tuple<Engine, int>> cases;
    for (const Engine& engine : test_support::kEngines)
        for (int delay : {400, 700}) cases.emplace_back(engine, delay);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EnginesAndDelays, JobsOnASlowShare, ::testing::ValuesIn(slow_cases()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "ms";
                         });

class StartsIntoAFolderThatLetsNobodyIn : public ShareJobs, public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override { use_engine(GetParam()); }
};

// Twenty jobs into one folder on the share whose permission check (the one
// a start makes to enter it) hangs, and a local job behind them: the first
// starts wait out their limit, the folder is then known not to answer, and
// the others fail at once with its text, so the local job starts within
// seconds of the first failure. Once the folder answers, a retry completes.
TEST_P(StartsIntoAFolderThatLetsNobodyIn, FailOnceThenAtOnceAndTheQueueMovesOn) {
    const auto folder = share_.path() / "locked";
    std::vector<std::string> stuck;
    for (int i = 0; i < 20; ++i) {
        const ordered_json job =
            enqueue_into(media_.url("/dir/100000/s" + std::to_string(i) + ".mp4"), folder);
        ASSERT_TRUE(job.contains("id")) << job;
        stuck.push_back(job.value("id", ""));
    }
    const std::string local = enqueue(media_.url("/dir/100000/local.mp4"), dir_ / "out");
    share_.hang_in("access");
    start();

    std::optional<std::chrono::steady_clock::time_point> first_failure;
    std::optional<std::chrono::steady_clock::time_point> local_started;
    EXPECT_TRUE(eventually(
        [&] {
            ordered_json jobs = call("list_jobs", ordered_json::object(), 10s);
            const auto now = std::chrono::steady_clock::now();
            std::size_t ended = 0;
            for (const auto& job : jobs) {
                const std::string status = job.value("status", "");
                if (job["id"] == local) {
                    if (status != "queued" && !local_started) local_started = now;
                    continue;
                }
                if (status == "failed") {
                    ++ended;
                    if (!first_failure) first_failure = now;
                }
            }
            return ended == stuck.size() && local_started;
        },
        180s))
        << "the jobs into the folder did not all fail: "
        << call("list_jobs", ordered_json::object(), 10s).dump(1);
    ASSERT_TRUE(first_failure && local_started);
    EXPECT_LT(*local_started - *first_failure, 15s) << "the local job waited behind the folder's starts";
    for (const auto& id : stuck) {
        const ordered_json row = job_row(id);
        EXPECT_EQ(row["error"].value("message", ""), "下载目录不可用") << row;
        EXPECT_NE(row["error"].value("detail", "").find(folder.string()), std::string::npos) << row;
    }
    EXPECT_TRUE(wait_for_status(local, "completed", 90s)) << job_row(local);

    share_.answer();
    EXPECT_TRUE(eventually([&] { return !runtime_.hanging_places().find(folder.string()); }))
        << "the folder is still known not to answer";
    ordered_json retried = call("retry_job", {{"id", stuck.front()}}, 10s);
    EXPECT_TRUE(retried.contains("id")) << retried;
    EXPECT_TRUE(wait_for_status(stuck.front(), "completed", 90s)) << job_row(stuck.front());
}

INSTANTIATE_TEST_SUITE_P(Engines, StartsIntoAFolderThatLetsNobodyIn,
                         ::testing::ValuesIn(test_support::kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
