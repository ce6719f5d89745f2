// The program's commands and downloads beside work that hangs: probes and
// thumbnail downloads of a host that never answers, a cookie file that is a
// FIFO, tool checks of a tool that never answers, a folder on a mount that
// stops answering. The hanging work waits on its own share of the blocking
// pool; the runtime's workers and the other kinds of work stay free.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include "hanging_work.h"
#include "support/thread_waits.h"

namespace vexa {
namespace {

using namespace hanging_work;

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

TEST_F(HangingWork, AFolderOnAMountThatStopsAnsweringHoldsUpOnlyItsOwnJob) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    const auto release = dir_ / "release";
    install_finishing_engine(release);
    store_setting("proxyMode", "\"none\"");

    const std::string first = enqueue("https://example.org/hold-first");
    const std::string second = enqueue("https://example.org/hold-second");
    ASSERT_TRUE(wait_for_progress(first, 2) && wait_for_progress(second, 2));
    // Queued behind the two: one into the share with the link of a running job
    // (the queue must look at its folder), one into the share with a link of its own.
    const std::string same_link = enqueue("https://example.org/hold-first", mount.path() / "a");
    const std::string own_link = enqueue("https://example.org/on-share", mount.path() / "b");
    mount.hang();

    const auto asked = std::chrono::steady_clock::now();
    const std::string quick = enqueue("https://example.org/quick");
    // Its own folder answers: one that looked at the share would wait out the path limit.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kPathAnswerLimit)
        << "enqueue_job waited for the share";
    ASSERT_FALSE(quick.empty());
    ordered_json listed = job_row(quick);
    EXPECT_EQ(listed.value("status", ""), "queued") << listed;

    test_support::write_file(release, "");
    EXPECT_TRUE(wait_for_status(first, "completed")) << job_row(first);
    EXPECT_TRUE(wait_for_status(second, "completed")) << job_row(second);
    // The two jobs on the share take the free places and wait on it; the one
    // behind them still gets its turn once a place is free again.
    EXPECT_TRUE(wait_for_status(quick, "queued"));
    auto cancelled = send("cancel_job", {{"id", own_link}});
    ASSERT_TRUE(cancelled->wait(10s)) << "cancel_job waited for the share";
    EXPECT_TRUE(wait_for_status(quick, "completed")) << job_row(quick);
    EXPECT_TRUE(call("get_settings").is_object());

    mount.answer();
    // The job on the share waited for it as long as its folder may: it
    // completes when the share answered before its folder's limit, and else
    // it failed with its folder's text and completes once tried again after
    // the share answers. Which comes first is the machine's load, not the program's.
    const std::string share_folder = (mount.path() / "a").string();
    ASSERT_TRUE(eventually([&] {
        const std::string status = job_row(same_link).value("status", "");
        return status == "completed" || status == "failed";
    })) << job_row(same_link);
    if (ordered_json row = job_row(same_link); row.value("status", "") == "failed") {
        EXPECT_EQ(row["error"].value("message", ""), "下载目录不可用") << row;
        ASSERT_TRUE(eventually([&] { return !runtime_.hanging_places().known_before_looking(share_folder); }))
            << "the share is still known not to answer after it answered";
        EXPECT_TRUE(send("retry_job", {{"id", same_link}})->wait());
    }
    EXPECT_TRUE(wait_for_status(same_link, "completed")) << job_row(same_link);
}

TEST_F(HangingWork, ThirtyHangingToolChecksLeaveDownloadsAndTheQueueAlone) {
    const auto release = dir_ / "release";
    install_finishing_engine(release);
    store_setting("proxyMode", "\"none\"");
    app_.state().queue()->set_concurrency(1);
    const auto hanging_tool = dir_ / "hanging-ffmpeg";
    // It answers nothing for as long as `hang` exists.
    const auto hang = dir_ / "hang";
    test_support::write_file(hang, "");
    // Each start of it writes a line into `started`.
    const auto started = dir_ / "started";
    test_support::write_file(hanging_tool, "#!/bin/sh\necho >> '" + started.string() + "'\nwhile [ -e '" +
                                               hang.string() + "' ]; do sleep 0.05; done\n");
    std::filesystem::permissions(hanging_tool, std::filesystem::perms::owner_all);

    const std::string running = enqueue("https://example.org/hold-running");
    ASSERT_TRUE(wait_for_progress(running, 2));
    const std::string waiting = enqueue("https://example.org/short");
    std::vector<std::shared_ptr<Answer>> checks;
    for (int i = 0; i < 30; ++i) checks.push_back(send("validate_ffmpeg", {{"path", hanging_tool.string()}}));
    // Every thread of the checks' share holds a hanging check.
    auto starts = [&started] { return test_support::read_file(started).size(); };
    ASSERT_TRUE(eventually([&] { return starts() >= 4; })) << starts() << " checks started";

    const std::size_t progress_before = progress_events(running);
    ASSERT_TRUE(wait_for_progress(running, progress_before + 10)) << "progress stopped beside the checks";
    test_support::write_file(release, "");
    ASSERT_TRUE(wait_for_status(running, "completed")) << job_row(running);
    ASSERT_TRUE(wait_for_progress(waiting, 1)) << "the short job never ran";
    // Its yt-dlp printed progress, so it was past its tool lookup, and no
    // check had answered by then: the checks answer only once they give up
    // (30 s) or `hang` goes, so a lookup that waited behind one would have
    // run only after a check answered, however busy the machine.
    EXPECT_EQ(answered_count(checks), 0u) << "the short job ran only once a check had answered";
    EXPECT_TRUE(wait_for_status(waiting, "completed")) << job_row(waiting);

    std::filesystem::remove(hang);
    for (const auto& check : checks) EXPECT_TRUE(check->wait());
}

TEST_F(HangingWork, FoldersOnAHungMountGiveUpAtTheirLimitAndTheMountIsRefusedUntilItAnswers) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    mount.hang();

    // Four new folders on the hung mount take every thread of the share.
    const std::size_t waiting_before = test_support::threads_waiting_on_fuse();
    std::vector<std::shared_ptr<Answer>> stuck;
    for (int i = 0; i < 4; ++i)
        stuck.push_back(send("enqueue_job", enqueue_args("https://example.org/s" + std::to_string(i),
                                                         mount.path() / ("new-" + std::to_string(i)))));
    ASSERT_TRUE(eventually([&] { return test_support::threads_waiting_on_fuse() >= waiting_before + 4; }))
        << "the enqueues never reached the mount";

    // An ordinary folder and the settings answer beside them.
    auto ordinary =
        timed("enqueue_job", enqueue_args("https://example.org/ordinary", dir_ / "out" / "new"), 20s);
    EXPECT_TRUE(ordinary.answer->resolved()) << ordinary.answer->value();
    expect_answered_beside(ordinary, "enqueue_job into an ordinary folder", stuck);
    ordered_json settings = call("get_settings");
    auto saved = timed("save_settings", {{"settings", settings}}, 20s);
    EXPECT_TRUE(saved.answer->resolved()) << saved.answer->value();
    expect_answered_beside(saved, "save_settings", stuck);
    expect_reads_answer(stuck);

    // The stuck ones give up at their limit with a clear error.
    for (const auto& answer : stuck) {
        ASSERT_TRUE(answer->wait(20s)) << "enqueue_job into the hung mount never answered";
        expect_folder_stall(answer, "秒内响应");
    }
    // Known not to answer: a further folder there is refused at once, and so
    // is a download folder there in the settings.
    auto refused =
        timed("enqueue_job", enqueue_args("https://example.org/later", mount.path() / "another"), 20s);
    EXPECT_LT(refused.took, kPathAnswerLimit) << "it looked at the mount again";
    expect_folder_stall(refused.answer, "无响应");
    // Silent since the first of them began to wait, not since it gave up.
    EXPECT_GE(silent_seconds(refused.answer->value()), 5) << refused.answer->value();
    ordered_json on_mount = settings;
    on_mount["downloadDir"] = (mount.path() / "downloads").string();
    auto refused_save = timed("save_settings", {{"settings", on_mount}}, 20s);
    EXPECT_LT(refused_save.took, kPathAnswerLimit) << "it looked at the mount again";
    expect_folder_stall(refused_save.answer, "无响应");

    // Once the mount answers, the work left there ends and the mount is used again.
    mount.answer();
    ordered_json later;
    for (int i = 0; i < 100; ++i) {
        later = call("enqueue_job", enqueue_args("https://example.org/after", mount.path() / "after"));
        if (later.contains("id")) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(later.contains("id")) << later;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::filesystem::is_directory(mount.path() / ("new-" + std::to_string(i))));
}

TEST_F(HangingWork, RemovalsWithFilesOnAHungMountLeaveOtherRemovalsAlone) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    install_finishing_engine(dir_ / "release");
    store_setting("proxyMode", "\"none\"");
    std::vector<std::string> on_mount;
    for (int i = 0; i < 6; ++i)
        on_mount.push_back(enqueue("https://example.org/done-" + std::to_string(i), mount.path() / "done"));
    const std::string ordinary = enqueue("https://example.org/ordinary-done");
    for (const auto& id : on_mount) ASSERT_TRUE(wait_for_status(id, "completed")) << job_row(id);
    ASSERT_TRUE(wait_for_status(ordinary, "completed")) << job_row(ordinary);
    mount.hang();

    std::vector<std::shared_ptr<Answer>> removals;
    for (int i = 0; i < 5; ++i)
        removals.push_back(send("remove_job", {{"id", on_mount[i]}, {"deleteFile", true}}));
    auto removed = timed("remove_job", {{"id", ordinary}, {"deleteFile", true}}, 20s);
    EXPECT_TRUE(removed.answer->resolved()) << removed.answer->value();
    expect_answered_beside(removed, "remove_job of an ordinary job", removals);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "ordinary-done.mp4"));
    expect_reads_answer(removals);

    // The files could not be deleted: each removal is refused before its row goes.
    for (const auto& answer : removals) {
        ASSERT_TRUE(answer->wait(20s)) << "remove_job with files on the hung mount never answered";
        expect_folder_stall(answer, "秒内响应");
    }
    // Known not to answer: the sixth removal is refused at once.
    auto refused = timed("remove_job", {{"id", on_mount[5]}, {"deleteFile", true}}, 20s);
    EXPECT_LT(refused.took, kPathAnswerLimit) << "it looked at the mount again";
    expect_folder_stall(refused.answer, "无响应");
    for (const auto& id : on_mount) EXPECT_FALSE(job_row(id).is_null()) << id;

    // Once the mount answers, every file is still there with its row, and
    // the removals are done when asked again.
    mount.answer();
    const auto done_file = [&](int i) {
        return mount.path() / "done" / ("done-" + std::to_string(i) + ".mp4");
    };
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::filesystem::exists(done_file(i))) << i;
    for (int i = 0; i < 6; ++i) {
        ordered_json answer;
        for (int tries = 0; tries < 100; ++tries) {
            auto sent = send("remove_job", {{"id", on_mount[i]}, {"deleteFile", true}});
            ASSERT_TRUE(sent->wait());
            if (sent->resolved()) break;
            answer = sent->value();
            std::this_thread::sleep_for(100ms);  // the looks left on the mount are ending
        }
        EXPECT_TRUE(job_row(on_mount[i]).is_null()) << answer;
        EXPECT_FALSE(std::filesystem::exists(done_file(i))) << i;
    }
}

TEST_F(HangingWork, SixteenAndMoreCallsOnAHungMountLeaveEveryOtherFolderAnswering) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    mount.hang();

    // More new folders on the hung mount, sent together, than the share has threads.
    constexpr int kStuck = 20;
    const auto sent = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Answer>> stuck;
    for (int i = 0; i < kStuck; ++i)
        stuck.push_back(send("enqueue_job", enqueue_args("https://example.org/s" + std::to_string(i),
                                                         mount.path() / ("new-" + std::to_string(i)))));
    auto during =
        timed("enqueue_job", enqueue_args("https://example.org/during", dir_ / "out" / "during"), 20s);
    EXPECT_TRUE(during.answer->resolved()) << during.answer->value();
    expect_answered_beside(during, "enqueue_job into an ordinary folder", stuck);

    // Every one of them gives up at its limit, naming the mount.
    for (const auto& answer : stuck) {
        ASSERT_TRUE(answer->wait(60s)) << "enqueue_job into the hung mount never answered";
        expect_folder_stall(answer, "秒内响应");
        expect_folder_stall(answer, mount.path().string());
    }
    std::cout << "[latency] " << kStuck << " stuck enqueue_job: all answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       sent)
                     .count()
              << " ms\n";

    // After them, an ordinary folder and the settings' folder still answer at once.
    auto ordinary =
        timed("enqueue_job", enqueue_args("https://example.org/ordinary", dir_ / "out" / "ok-new"), 20s);
    EXPECT_TRUE(ordinary.answer->resolved()) << ordinary.answer->value();
    expect_answered_beside(ordinary, "enqueue_job into an ordinary folder", {});
    ordered_json settings = call("get_settings");
    settings["downloadDir"] = (dir_ / "out" / "ok-settings").string();
    auto saved = timed("save_settings", {{"settings", settings}}, 20s);
    EXPECT_TRUE(saved.answer->resolved()) << saved.answer->value();
    expect_answered_beside(saved, "save_settings", {});
    expect_reads_answer();

    // The mount is refused at once, silent since the first call there began to wait.
    auto refused =
        timed("enqueue_job", enqueue_args("https://example.org/later", mount.path() / "another"), 20s);
    EXPECT_LT(refused.took, kPathAnswerLimit) << "it looked at the mount again";
    expect_folder_stall(refused.answer, "无响应");
    EXPECT_GE(silent_seconds(refused.answer->value()), 5) << refused.answer->value();

    // Once it answers, the calls left there end and the mount is used again.
    mount.answer();
    ordered_json later;
    for (int i = 0; i < 200; ++i) {
        later = call("enqueue_job", enqueue_args("https://example.org/after", mount.path() / "after"));
        if (later.contains("id")) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(later.contains("id")) << later;
}

TEST_F(HangingWork, ClearingWithFilesOnAMountThatJustStoppedAnsweringKeepsEveryFileWithItsRow) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    install_finishing_engine(dir_ / "release");
    store_setting("proxyMode", "\"none\"");
    std::vector<std::string> jobs;
    for (int i = 0; i < 4; ++i)
        jobs.push_back(enqueue("https://example.org/kept-" + std::to_string(i), mount.path() / "done"));
    jobs.push_back(enqueue("https://example.org/kept-4"));
    for (const auto& id : jobs) ASSERT_TRUE(wait_for_status(id, "completed")) << job_row(id);
    const auto file_of = [&](int i) {
        return (i < 4 ? mount.path() / "done" : dir_ / "out") / ("kept-" + std::to_string(i) + ".mp4");
    };
    // A file is there exactly while its job's row is.
    const auto expect_no_file_without_row = [&] {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(std::filesystem::exists(file_of(i)), !job_row(jobs[i]).is_null()) << i;
    };
    mount.hang();

    auto cleared = timed("clear_finished", {{"deleteFiles", true}}, 30s);
    expect_folder_stall(cleared.answer, "秒内响应");
    auto removed = timed("remove_job", {{"id", jobs[1]}, {"deleteFile", true}}, 30s);
    EXPECT_LT(removed.took, kPathAnswerLimit) << "it looked at the mount again";
    expect_folder_stall(removed.answer, "无响应");
    for (const auto& id : jobs) EXPECT_FALSE(job_row(id).is_null()) << "a row went with the refusal";

    mount.answer();
    expect_no_file_without_row();
    std::shared_ptr<Answer> again;
    for (int i = 0; i < 200; ++i) {
        again = send("clear_finished", {{"deleteFiles", true}});
        ASSERT_TRUE(again->wait());
        if (again->resolved()) break;
        std::this_thread::sleep_for(100ms);  // the look left on the mount is ending
    }
    EXPECT_TRUE(again->resolved()) << again->value();
    for (const auto& id : jobs) EXPECT_TRUE(job_row(id).is_null()) << id;
    expect_no_file_without_row();
}

// Whether `pid` waits in an openat(2) (as a call into the hung mount does).
bool waits_in_open(pid_t pid) {
    const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    for (int i = 0; i < 600; ++i) {
        std::ifstream syscall(proc / "syscall");
        std::string number;
        syscall >> number;
        if (number == std::to_string(SYS_openat)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A program killed in a call into the hung mount interrupts that call; the
// file system goes on serving and answers once the mount does.
TEST(StallingMountTest, ACallKilledWhileTheMountHangsLeavesItServing) {
    TempDir dir{"vexa-stalling"};
    StallingMount mount(dir / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    test_support::write_file(mount.path() / "file", "kept");
    mount.hang();
    ProcessLaunch launch;
    launch.program = "/bin/cat";
    launch.args = {(mount.path() / "file").string()};
    launch.stdout_mode = OutputMode::discard;
    launch.stderr_mode = OutputMode::discard;
    // cat itself, not under the child guard: its own process is the one looked at in the mount.
    launch.die_with_parent = false;
    auto reader = spawn_process(launch);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(waits_in_open(reader->pid())) << "cat never reached the mount";
    reader->kill_tree();
    (void)reader->wait();

    mount.answer();
    std::error_code error;
    EXPECT_TRUE(std::filesystem::exists(mount.path() / "file", error)) << error.message();
    EXPECT_EQ(test_support::read_file(mount.path() / "file"), "kept");
}

}  // namespace
}  // namespace vexa
