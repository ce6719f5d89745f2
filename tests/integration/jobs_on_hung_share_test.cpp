// Downloads whose folder lies on a share that stops answering, with the real
// yt-dlp (Debian's and the current one): a job whose folder does not answer
// gives its place back, before its start or while it runs, and cancelled
// starts leave the queue able to start the jobs behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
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

// The back end with the real yt-dlp of the test's parameter, a local media
// site and a share beside an ordinary folder; the queue starts when the test
// says so.
class JobsOnAHungShare : public hanging_work::HangingWork, public ::testing::WithParamInterface<Engine> {
  protected:
    explicit JobsOnAHungShare(std::size_t concurrency = 2)
        : HangingWork({.workers = 2, .concurrency = concurrency, .start_at_once = false, .list_bound = 10s}) {
        store_setting("proxyMode", "\"none\"");
    }

    void SetUp() override {
        if (GetParam().path && !std::filesystem::exists(*GetParam().path))
            GTEST_SKIP() << "no current yt-dlp at " << *GetParam().path;
        if (!share_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
        const std::string engine = GetParam().path.value_or(test_support::program_in_path("yt-dlp").string());
        engine_.emplace("VEXA_YTDLP", engine);
    }

    std::string status_of(const std::string& id) { return job_row(id).value("status", ""); }

    // A finished job whose folder did not answer: the folder's text, naming the share.
    void expect_failed_on_share(const std::string& id) {
        const ordered_json row = job_row(id);
        EXPECT_EQ(row.value("status", ""), "failed") << row;
        EXPECT_EQ(row["error"].value("code", ""), "invalid_output_dir") << row;
        EXPECT_EQ(row["error"].value("message", ""), "下载目录不可用") << row;
        EXPECT_NE(row["error"].value("detail", "").find(share_.path().string()), std::string::npos) << row;
        // The record says failed a moment before the worker lets the place go.
        EXPECT_TRUE(eventually([&] { return !queue_->is_running(id); }))
            << "a failed job still holds its place";
    }

    // The share answers again, and the calls held there have ended: it is no
    // longer known not to answer, so a retry goes into it.
    void answer_share() {
        share_.answer();
        EXPECT_TRUE(eventually([&] { return !runtime_.hanging_places().find(share_.path().string()); }))
            << "the share is still known not to answer";
    }

    MediaServer media_;
    StallingMount share_{dir_ / "share"};
};

// Two jobs into the share, which stops answering before they start, and a
// job into an ordinary folder behind them: the two fail in the path limit
// with their folder's text and give their places to the third, which
// completes with nobody cancelling anything. Once the share answers, a
// retry of each completes.
TEST_P(JobsOnAHungShare, StartsIntoAHungShareGiveTheirPlacesBack) {
    const std::string a = enqueue(media_.url("/dir/100000/a.mp4"), share_.path() / "a");
    const std::string b = enqueue(media_.url("/dir/100000/b.mp4"), share_.path() / "b");
    const std::string local = enqueue(media_.url("/dir/100000/local.mp4"), dir_ / "out");
    share_.hang();
    start();

    EXPECT_TRUE(wait_for_status(local, "completed", 90s)) << job_row(local);
    for (const auto& id : {a, b}) {
        EXPECT_TRUE(wait_for_status(id, "failed", 30s)) << job_row(id);
        expect_failed_on_share(id);
    }

    answer_share();
    for (const auto& id : {a, b}) {
        ordered_json retried = call("retry_job", {{"id", id}}, 10s);
        // Queued, or already started by the time the answer was read.
        EXPECT_TRUE(retried.contains("id") && retried["status"] != "failed") << retried;
    }
    for (const auto& id : {a, b}) EXPECT_TRUE(wait_for_status(id, "completed", 90s)) << job_row(id);
}

// The share stops answering while yt-dlp writes into it: yt-dlp waits in its
// write and prints nothing. The job ends failed with its folder's text, its
// process group gone and its partial file kept, a job into an ordinary
// folder takes its place, and once the share answers a retry resumes from
// the partial file and completes.
TEST_P(JobsOnAHungShare, AShareThatStopsAnsweringMidRunFailsTheJobAndKeepsItsPartialFile) {
    const std::string stuck = enqueue(media_.url("/slow/200000/dir/3000000/stuck.mp4"), share_.path() / "v");
    start();
    ASSERT_TRUE(wait_for_progress(stuck, 3));
    const auto backing = dir_ / "share" / "backing" / "v";
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : std::filesystem::directory_iterator(backing))
            if (entry.path().extension() == ".part" && entry.file_size() > 0) return true;
        return false;
    })) << "yt-dlp wrote nothing into the share";
    share_.hang();
    const std::string local = enqueue(media_.url("/dir/100000/local.mp4"), dir_ / "out");

    EXPECT_TRUE(wait_for_status(stuck, "failed", 60s)) << job_row(stuck);
    expect_failed_on_share(stuck);
    EXPECT_TRUE(wait_for_status(local, "completed", 90s)) << job_row(local);

    // The partial file stays (seen from behind the share, which still hangs).
    std::uintmax_t partial = 0;
    for (const auto& entry : std::filesystem::directory_iterator(backing))
        if (entry.path().extension() == ".part") partial = entry.file_size();
    EXPECT_GT(partial, 0u) << "the partial file is gone";

    answer_share();
    ordered_json retried = call("retry_job", {{"id", stuck}}, 10s);
    // Queued, or already started by the time the answer was read.
    EXPECT_TRUE(retried.contains("id") && retried["status"] != "failed") << retried;
    EXPECT_TRUE(wait_for_status(stuck, "completed", 120s)) << job_row(stuck);
    const ordered_json row = job_row(stuck);
    ASSERT_TRUE(row["outputPath"].is_string()) << row;
    EXPECT_EQ(std::filesystem::file_size(row["outputPath"].get<std::string>()), 3000000u);
}

INSTANTIATE_TEST_SUITE_P(Engines, JobsOnAHungShare, ::testing::ValuesIn(test_support::kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

// Five places, and forty jobs into a share that stops answering before they
// start: each that has been preparing for a while (its folder does not
// answer) is cancelled as a user would, so the next ones start. However many
// starts were cancelled, no thread stays held for them outside its share's
// count and no wait for a thread outlives a cancel: every one of the forty
// ends, and a job into an ordinary folder enqueued after them completes.
class CancelledStartsOnAHungShare : public JobsOnAHungShare {
  protected:
    CancelledStartsOnAHungShare() : JobsOnAHungShare(5) {}
};

TEST_P(CancelledStartsOnAHungShare, LeaveTheQueueStartingTheJobsBehindThem) {
    constexpr int kStuck = 40;
    std::vector<std::string> stuck;
    for (int i = 0; i < kStuck; ++i)
        stuck.push_back(enqueue(media_.url("/dir/100000/s" + std::to_string(i) + ".mp4"),
                                share_.path() / ("d" + std::to_string(i))));
    share_.hang();
    start();

    std::map<std::string, std::chrono::steady_clock::time_point> preparing_since;
    std::size_t cancels = 0;
    auto all_ended = [&] {
        ordered_json jobs = call("list_jobs", ordered_json::object(), 10s);
        bool ended = true;
        const auto now = std::chrono::steady_clock::now();
        for (const auto& job : jobs) {
            const std::string id = job.value("id", "");
            if (std::find(stuck.begin(), stuck.end(), id) == stuck.end()) continue;
            const std::string status = job.value("status", "");
            if (status == "starting") {
                auto [since, first] = preparing_since.try_emplace(id, now);
                if (!first && now - since->second > 1500ms) {
                    (void)send("cancel_job", {{"id", id}});
                    since->second = now + 1h;  // once
                    ++cancels;
                }
            }
            ended = ended && (status == "failed" || status == "cancelled");
        }
        return ended;
    };
    EXPECT_TRUE(eventually(all_ended, 120s))
        << "jobs into the hung share never ended; " << cancels << " starts cancelled";
    std::cout << "[cancels] " << cancels << "\n";

    const std::string local = enqueue(media_.url("/dir/100000/local.mp4"), dir_ / "out");
    EXPECT_TRUE(wait_for_status(local, "completed", 90s)) << job_row(local);
    // A cancelled start's record is stored before its worker lets the place go.
    for (const auto& id : stuck)
        EXPECT_TRUE(eventually([&] { return !queue_->is_running(id); })) << id << " still holds its place";
}

INSTANTIATE_TEST_SUITE_P(Engines, CancelledStartsOnAHungShare, ::testing::ValuesIn(test_support::kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa
