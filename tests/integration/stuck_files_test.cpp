// A download's own files, its job log and the thumbnail cache on a mount
// that stops answering: the download's looks into its folder, the log's
// writes and the cache's reads and writes each wait at most the path limit,
// a cancel ends a download whatever its folder does, and nothing else of the
// back end waits for the mount.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "hanging_work.h"
#include "stalling_mount.h"
#include "support/thread_waits.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using hanging_work::eventually;
using nlohmann::ordered_json;
using test_support::StallingMount;
using test_support::threads_waiting_on_fuse;

// The back end on two workers, one download at a time, with a stalling mount
// beside it; each test starts the queue once its engine is in place, and
// list_jobs answers within a few seconds.
class StuckFiles : public hanging_work::HangingWork {
  protected:
    StuckFiles() : HangingWork({.workers = 2, .concurrency = 1, .start_at_once = false, .list_bound = 5s}) {
        store_setting("proxyMode", "\"none\"");
    }

    // A yt-dlp whose download prints progress. A link with "stuck" in it names
    // its partial file once `go` exists (the first look into its folder) and
    // goes on printing until `release` exists; a link with "named" writes its
    // file at once, and names it once `go` exists. Every download ends by
    // writing its file into the job's folder and naming it.
    void install_file_engine() {
        const std::string go = (dir_ / "go").string();
        const std::string printed = (dir_ / "printed").string();
        const std::string release = (dir_ / "release").string();
        auto script = dir_ / "yt-dlp";
        test_support::write_file(
            script,
            "#!/bin/sh\n"
            "if [ \"$1\" = --version ]; then echo 2023.03.04; exit 0; fi\n"
            "for a in \"$@\"; do link=$a; done\n"
            "name=\"${link##*/}\"\n"
            "i=0\n"
            "while :; do i=$((i+1))\n"
            "  echo \"__VEXA_DL__ {\\\"downloaded_bytes\\\": $i, \\\"total_bytes\\\": 100000}\"; sleep 0.05\n"
            "  case $link in\n"
            "  *stuck*) if [ -e '" +
                go + "' ] && [ ! -e '" + printed +
                "' ]; then\n"
                "      echo \"__VEXA_DL__ {\\\"downloaded_bytes\\\": $i, \\\"total_bytes\\\": 100000, "
                "\\\"filename\\\": \\\"$name.mp4.part\\\"}\"; : > '" +
                printed +
                "'; fi\n"
                "    [ -e '" +
                release +
                "' ] && break;;\n"
                "  *named*) [ $i = 1 ] && echo x > \"$name.mp4\"\n"
                "    [ -e '" +
                go +
                "' ] && { echo \"__VEXA_FILE__ \\\"$name.mp4\\\"\"; exit 0; };;\n"
                "  *) [ $i -ge 3 ] && break;;\n"
                "  esac\n"
                "done\n"
                "echo x > \"$name.mp4\" && echo \"__VEXA_FILE__ \\\"$name.mp4\\\"\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        engine_.emplace("VEXA_YTDLP", script.string());
    }
};

// The folder stops answering while the download looks at the file yt-dlp
// downloads into: the cancel ends the run at once, its place in the queue
// goes to the next job, and a retry runs once the mount answers.
TEST_F(StuckFiles, ACancelEndsADownloadWhoseFolderStoppedAnsweringMidRun) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    install_file_engine();
    start();
    const std::string stuck = enqueue("https://example.org/stuck", mount.path() / "videos");
    const std::string next = enqueue("https://example.org/next", dir_ / "out");
    ASSERT_TRUE(wait_for_progress(stuck, 2));
    const std::size_t waiting_before = threads_waiting_on_fuse();
    mount.hang();
    test_support::write_file(dir_ / "go", "");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir_ / "printed"); }));
    // The run looks for the partial file it was told of, and the mount holds the look.
    ASSERT_TRUE(eventually([&] { return threads_waiting_on_fuse() > waiting_before; }))
        << "the look into the folder never reached the mount";

    ordered_json cancelled = call("cancel_job", {{"id", stuck}}, 10s);
    EXPECT_EQ(cancelled.value("status", ""), "cancelled") << cancelled;
    // The run ends while the mount still hangs: its place goes to the next job.
    EXPECT_TRUE(eventually([&] { return !queue_->is_running(stuck); }))
        << "the cancelled run still holds its place";
    EXPECT_TRUE(wait_for_status(next, "completed")) << job_row(next);
    EXPECT_EQ(job_row(stuck).value("status", ""), "cancelled") << job_row(stuck);

    ordered_json retried = call("retry_job", {{"id", stuck}}, 10s);
    EXPECT_EQ(retried.value("status", ""), "queued") << retried;

    // Once the mount answers, the retry runs and completes on its file.
    mount.answer();
    test_support::write_file(dir_ / "release", "");
    EXPECT_TRUE(wait_for_status(stuck, "completed")) << job_row(stuck);
    EXPECT_TRUE(std::filesystem::exists(mount.path() / "videos" / "stuck.mp4"));
    EXPECT_TRUE(eventually([&] { return !queue_->is_running(stuck) && !queue_->is_running(next); }));
}

// The folder stops answering before yt-dlp names its finished file: the file
// nobody could see is not the job's, which fails in the path limit instead
// of waiting for the mount, or completing on a file it never saw.
TEST_F(StuckFiles, AFileNamedWhileItsFolderHangsIsNotTheJobsResult) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    install_file_engine();
    start();
    const std::string named = enqueue("https://example.org/named", mount.path() / "videos");
    ASSERT_TRUE(wait_for_progress(named, 2));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(mount.path() / "videos" / "named.mp4"); }));
    mount.hang();
    test_support::write_file(dir_ / "go", "");

    EXPECT_TRUE(wait_for_status(named, "failed", 30s)) << job_row(named);
    ordered_json row = job_row(named);
    EXPECT_EQ(row["error"].value("code", ""), "missing_output") << row;
    EXPECT_NE(row["error"].value("detail", "").find(mount.path().string()), std::string::npos) << row;
    EXPECT_TRUE(row["outputPath"].is_null()) << row;
    // The record says failed a moment before the worker lets the place go.
    EXPECT_TRUE(eventually([&] { return !queue_->is_running(named); }))
        << "a failed job still holds its place";
    mount.answer();
}

// The data folder's `logs` is a link into a mount that stops answering: the
// downloads go on beside it, their log lines are lost, and the commands answer.
TEST_F(StuckFiles, JobLogsOnAHungMountHoldUpNoDownloadAndNoCommand) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    std::filesystem::create_directories(mount.path() / "logs");
    std::filesystem::create_symlink(mount.path() / "logs", dir_ / "data" / "logs");
    install_file_engine();
    queue_->set_concurrency(2);
    start();
    mount.hang();

    // More downloads than the runtime has workers, each writing its log.
    const std::string first = enqueue("https://example.org/first", dir_ / "out");
    const std::string second = enqueue("https://example.org/second", dir_ / "out");
    const std::string third = enqueue("https://example.org/third", dir_ / "out");
    ASSERT_TRUE(wait_for_progress(first, 3) && wait_for_progress(second, 3)) << "the downloads did not go on";
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(call("list_jobs", ordered_json::object(), 10s).is_array());
    // A look of its own at the logs would wait out the path limit.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kPathAnswerLimit) << "list_jobs waited for the logs";

    for (const auto& id : {first, second, third})
        EXPECT_TRUE(wait_for_status(id, "completed")) << job_row(id);
    for (const auto& name : {"first", "second", "third"})
        EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / (std::string(name) + ".mp4"))) << name;

    ordered_json revealed = call("reveal_job_log", {{"id", first}}, 30s);
    EXPECT_EQ(revealed.value("code", ""), "log_dir_failed") << revealed;
    EXPECT_NE(revealed.value("detail", "").find(mount.path().string()), std::string::npos) << revealed;

    // Once the mount answers, what the writes held there lands, and a new
    // download's log is written again.
    mount.answer();
    const auto log_of = [&](const std::string& id) {
        std::ifstream in(dir_ / "data" / "logs" / (id + ".log"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(eventually([&] { return log_of(first).starts_with("=== attempt "); })) << log_of(first);
    const std::string after = enqueue("https://example.org/after", dir_ / "out");
    EXPECT_TRUE(wait_for_status(after, "completed")) << job_row(after);
    EXPECT_TRUE(eventually([&] { return log_of(after).find("COMPLETED: ") != std::string::npos; }))
        << log_of(after);
}

// The data folder's `thumbnails` is a link into a mount that stops
// answering: a thumbnail answers in the path limit, the next one at once.
TEST_F(StuckFiles, AThumbnailCacheOnAHungMountAnswersInItsLimit) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    std::filesystem::create_directories(mount.path() / "thumbnails");
    std::filesystem::create_symlink(mount.path() / "thumbnails", dir_ / "data" / "thumbnails");
    start();
    mount.hang();

    // Nothing listens there: the download fails at once, only the cache can hold the answer up.
    ordered_json first = call("get_thumbnail", {{"url", "http://127.0.0.1:1/a.jpg"}}, 30s);
    EXPECT_TRUE(first.is_null()) << first;
    const auto asked = std::chrono::steady_clock::now();
    ordered_json second = call("get_thumbnail", {{"url", "http://127.0.0.1:1/b.jpg"}}, 30s);
    EXPECT_TRUE(second.is_null()) << second;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kPathAnswerLimit)
        << "the known hung cache was waited for again";
    EXPECT_TRUE(call("list_jobs", ordered_json::object(), 10s).is_array());
    mount.answer();
}

}  // namespace
}  // namespace vexa
