// Work whose own path lies on a mount that stops answering (stalling_fs),
// beside work that has nothing there: probes whose cookie file is on the
// mount, and a download whose folder does not let it in (the mount answers
// everything but its permission check). The hung work gives up at the limit;
// the rest answers meanwhile, each with the real yt-dlp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hanging_work.h"
#include "infrastructure/process/proc_files.h"
#include "infrastructure/process/process_launch.h"
#include "infrastructure/runtime/path_call.h"
#include "support/media_server.h"
#include "support/process_marks.h"
#include "support/real_engines.h"

namespace vexa::hanging_work {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Only keeps a broken build from hanging the suite: far above every limit.
constexpr auto kAnswerBound = 40s;
// What the hung work may take beyond its limit on a loaded machine.
constexpr auto kMargin = 5s;
constexpr const char* kMarkName = "VEXA_HUNG_FOLDER_MARK";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool wait_until(const std::function<bool()>& state, Clock::duration bound = kAnswerBound) {
    const auto until = Clock::now() + bound;
    while (!state()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Whether `task` (a /proc task folder) waits for an answer of a FUSE mount.
bool waits_on_fuse(const fs::path& task) {
    return test_support::read_file(task / "wchan") == "request_wait_answer";
}

// Whether a thread of this process waits on a FUSE mount now.
bool a_thread_waits_on_fuse() {
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        if (waits_on_fuse(task.path())) return true;
    return false;
}

// Whether a process this one started (or one of theirs) waits on a FUSE mount now.
bool a_child_waits_on_fuse() {
    for (const pid_t pid : list_process_ids())
        if (pid != ::getpid() && test_support::descends_from_this_process(pid) &&
            waits_on_fuse("/proc/" + std::to_string(pid)))
            return true;
    return false;
}

// The whole back end with each real yt-dlp, the local media site and a
// FUSE mount that the test makes stop answering.
class HungMountBeside : public HangingWork, public ::testing::WithParamInterface<test_support::Engine> {
  protected:
    void SetUp() override {
        if (GetParam().path && !fs::exists(*GetParam().path))
            GTEST_SKIP() << "no current yt-dlp at " << *GetParam().path;
        if (!mount_.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    }

    ordered_json probe_args(const std::string& path) const { return {{"url", server_.url(path)}}; }

    ScopedEnv real_engine_{"VEXA_YTDLP", GetParam().path};
    test_support::MediaServer server_;
    StallingMount mount_{dir_ / "share"};
};

// More probes with a cookie file on the hung mount than there are probe
// turns, then a probe without one: each of the first gives up at the limit
// saying that the file could not be read, and the last answers beside them.
TEST_P(HungMountBeside, ProbesWhoseCookieFileHangsGiveUpAndHoldNoOtherProbe) {
    const fs::path cookies = mount_.path() / "cookies.txt";
    test_support::write_file(cookies, "# Netscape HTTP Cookie File\n");
    ordered_json settings = call("get_settings");
    settings["cookiesFile"] = cookies.string();
    ASSERT_TRUE(send("save_settings", {{"settings", settings}})->wait(kAnswerBound));
    mount_.hang();

    const auto sent = Clock::now();
    std::vector<std::shared_ptr<Answer>> hung;
    for (int i = 0; i < 9; ++i) hung.push_back(send("probe_media", probe_args("/clip.mp4")));
    const bool copying = wait_until(a_thread_waits_on_fuse);
    // The user clears the setting: the next probe has no file to copy.
    settings["cookiesFile"] = nullptr;
    auto cleared = send("save_settings", {{"settings", settings}});
    const bool saved = cleared->wait(kAnswerBound) && cleared->resolved();
    auto plain = send("probe_media", probe_args("/feed.xml"));

    const bool gave_up = wait_until([&] { return answered_count(hung) == hung.size(); },
                                    sent + kPathAnswerLimit + kMargin - Clock::now());
    const auto gave_up_after = Clock::now() - sent;
    const bool plain_answered = plain->wait(kAnswerBound);
    if (!gave_up || !plain_answered) mount_.answer();  // lets the copies go on, so the case can end
    ASSERT_TRUE(copying) << "no cookie copy ever waited on the mount";
    ASSERT_TRUE(saved) << cleared->value();
    ASSERT_TRUE(plain_answered) << "the probe without a cookie file waited for the others' files";
    EXPECT_TRUE(plain->resolved()) << plain->value();
    EXPECT_EQ(plain->value()["entries"].size(), 3u) << plain->value();
    ASSERT_TRUE(gave_up) << answered_count(hung) << " of " << hung.size() << " probes answered in "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(gave_up_after).count()
                         << " ms";
    for (const auto& answer : hung) {
        const ordered_json error = answer->value();
        EXPECT_FALSE(answer->resolved()) << error;
        EXPECT_EQ(error.value("code", ""), "cookies_failed") << error;
        EXPECT_EQ(error.value("message", ""), "无法读取 Cookie 文件") << error;
        EXPECT_TRUE(contains(error.value("detail", ""), cookies.string())) << error;
    }

    // The copies given up on end once the mount answers.
    mount_.answer();
    EXPECT_TRUE(wait_until([] { return !a_thread_waits_on_fuse(); }));
}

// A download whose folder answers every look but does not let yt-dlp in:
// its start gives up at the start limit and the job fails naming its folder,
// while a probe and the environment report answer beside it. Once the mount
// answers, a retry completes.
TEST_P(HungMountBeside, AJobWhoseFolderLetsNobodyInFailsAndHoldsNoOtherStart) {
    const fs::path folder = mount_.path() / "jobs";
    fs::create_directories(folder);
    // Every child from here on carries the mark.
    const std::string mark = "folder-" + std::to_string(::getpid());
    ScopedEnv marked(kMarkName, mark);
    mount_.hang_in("access");

    const std::string id = enqueue(server_.url("/clip.mp4"), folder);
    ASSERT_FALSE(id.empty());
    const bool held = wait_until(a_child_waits_on_fuse);
    // The job's own record says when it failed: the probe and the report
    // below may take long on a loaded machine, and come before the look.
    const auto held_at = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    auto probe = timed("probe_media", probe_args("/feed.xml"), kAnswerBound);
    auto report = timed("check_environment", ordered_json::object(), kAnswerBound);
    const bool failed = wait_for_status(id, "failed", kAnswerBound);
    const auto failed_after =
        std::chrono::milliseconds(job_row(id).value("finishedAt", std::int64_t{0})) - held_at;
    const bool answered = probe.answer->answered() && report.answer->answered();
    if (!answered || !failed) mount_.answer();  // lets the start go on, so the case can end
    ASSERT_TRUE(held) << "the download's start never waited on the mount";
    ASSERT_TRUE(answered) << "a probe or the environment report waited for the download's start";
    EXPECT_TRUE(probe.answer->resolved()) << probe.answer->value();
    EXPECT_EQ(probe.answer->value()["entries"].size(), 3u) << probe.answer->value();
    EXPECT_TRUE(report.answer->resolved()) << report.answer->value();
    EXPECT_TRUE(report.answer->value()["engine"].value("available", false)) << report.answer->value();
    ASSERT_TRUE(failed) << "the job never ended: " << job_row(id);
    EXPECT_LT(failed_after, kStartAnswerLimit + kMargin);

    const ordered_json error = job_row(id)["error"];
    EXPECT_EQ(error.value("code", ""), "invalid_output_dir") << error;
    EXPECT_EQ(error.value("message", ""), "下载目录不可用") << error;
    // It says what happened, the folder not letting the start in, and blames no mount:
    // the mount answered every look.
    EXPECT_TRUE(contains(error.value("detail", ""), folder.string() + ": yt-dlp 没有在 5 秒内进入该目录"))
        << error;
    EXPECT_FALSE(contains(error.value("detail", ""), "上的文件系统无响应")) << error;
    EXPECT_TRUE(test_support::marked_left_after(kMarkName, mark, 20s).empty())
        << "a child of the given-up start is still in /proc";

    // The folder is known not to answer until a look that enters it is answered.
    mount_.answer();
    EXPECT_TRUE(wait_until([&] { return !runtime_.hanging_places().find(folder.string()); }))
        << "the folder is still known not to answer";
    auto retried = send("retry_job", {{"id", id}});
    ASSERT_TRUE(retried->wait(kAnswerBound));
    EXPECT_TRUE(retried->resolved()) << retried->value();
    ASSERT_TRUE(wait_for_status(id, "completed", 120s)) << job_row(id);
    const ordered_json done = job_row(id);
    ASSERT_TRUE(done["outputPath"].is_string()) << done;
    EXPECT_TRUE(fs::exists(done["outputPath"].get<std::string>())) << done;
}

INSTANTIATE_TEST_SUITE_P(BothEngines, HungMountBeside, ::testing::ValuesIn(test_support::kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::hanging_work
