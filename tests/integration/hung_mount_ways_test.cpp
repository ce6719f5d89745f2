// Folders on mounts that stop answering, reached every way a path can go:
// through links (and back up with ".."), on several hung mounts at once, on a
// mount inside a hung one and through an overlay of a hung folder. Each call
// gives up at its limit naming the mount that does not answer, and ordinary
// work beside them finds a thread and answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hanging_work.h"
#include "infrastructure/process/child_process.h"
#include "infrastructure/runtime/place_lanes.h"

namespace vexa {
namespace {

using namespace hanging_work;

// A link on the root file system into a mount that hangs: every path through
// it is on that mount, however it is reached. Calls into many folders
// through it share the mount's few threads, and once they have given up the
// mount is refused at once through any link, naming the mount.
TEST_F(HangingWork, FoldersThroughALinkIntoAHungMountAreOnThatMount) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    const auto videos = dir_ / "Videos";
    std::filesystem::create_symlink(mount.path(), videos);
    std::filesystem::create_symlink(std::filesystem::path("share") / "mnt", dir_ / "Films");
    std::filesystem::create_symlink("Videos", dir_ / "Clips");
    mount.hang();

    constexpr int kStuck = 17;
    std::vector<std::shared_ptr<Answer>> stuck;
    for (int i = 0; i < kStuck; ++i)
        stuck.push_back(send("enqueue_job", enqueue_args("https://example.org/pl" + std::to_string(i),
                                                         videos / ("pl" + std::to_string(i)))));
    expect_enqueues_give_up_naming(stuck, mount.path());
    expect_ordinary_work_answers("after-link");

    // Known not to answer: refused at once through the same link, another
    // link, a relative one and a link to the link, naming the mount.
    for (const auto& way : {videos / "later", dir_ / "Films" / "later", dir_ / "Clips" / "pl0" / "deeper"}) {
        auto refused = send("enqueue_job", enqueue_args("https://example.org/later", way));
        ASSERT_TRUE(refused->wait());
        expect_folder_stall(refused, way.string() + ": " + mount.path().string() + " 上的文件系统已有");
        EXPECT_GE(silent_seconds(refused->value()), 5) << refused->value();
    }
    ordered_json settings = call("get_settings");
    settings["downloadDir"] = (dir_ / "Clips" / "downloads").string();
    auto refused_save = send("save_settings", {{"settings", settings}});
    ASSERT_TRUE(refused_save->wait());
    expect_folder_stall(refused_save, mount.path().string() + " 上的文件系统已有");

    mount.answer();
    ordered_json later;
    for (int i = 0; i < 200; ++i) {
        later = call("enqueue_job", enqueue_args("https://example.org/after", dir_ / "Clips" / "after"));
        if (later.contains("id")) break;
        std::this_thread::sleep_for(100ms);  // the calls left on the mount are ending
    }
    EXPECT_TRUE(later.contains("id")) << later;
    EXPECT_TRUE(std::filesystem::is_directory(mount.path() / "after"));
}

// However many mounts hang, the calls given up on there hold no thread that
// ordinary work waits for.
TEST_F(HangingWork, FourHungMountsLeaveOrdinaryFoldersAndSettingsAnswering) {
    std::vector<std::unique_ptr<StallingMount>> mounts;
    for (int m = 0; m < 4; ++m) {
        mounts.push_back(std::make_unique<StallingMount>(dir_ / ("share-" + std::to_string(m))));
        if (!mounts.back()->mounted())
            GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    }
    for (const auto& mount : mounts) mount->hang();

    std::vector<std::vector<std::shared_ptr<Answer>>> stuck(mounts.size());
    for (std::size_t m = 0; m < mounts.size(); ++m)
        for (int i = 0; i < 5; ++i)
            stuck[m].push_back(
                send("enqueue_job",
                     enqueue_args("https://example.org/m" + std::to_string(m) + "-" + std::to_string(i),
                                  mounts[m]->path() / ("new-" + std::to_string(i)))));
    for (std::size_t m = 0; m < mounts.size(); ++m)
        expect_enqueues_give_up_naming(stuck[m], mounts[m]->path());
    expect_ordinary_work_answers("after-four");

    for (const auto& mount : mounts) {
        auto refused =
            send("enqueue_job", enqueue_args("https://example.org/later", mount->path() / "later"));
        ASSERT_TRUE(refused->wait());
        expect_folder_stall(refused, mount->path().string() + " 上的文件系统已有");
    }
    // A second round of ordinary work, with every mount still hanging.
    expect_ordinary_work_answers("still-hanging");
    for (const auto& mount : mounts) mount->answer();
}

// Runs a command line for the test's own set-up (mount, umount); true when it succeeded.
bool run_command(const std::vector<std::string>& argv) {
    ProcessLaunch launch;
    launch.program = argv.front();
    launch.args.assign(argv.begin() + 1, argv.end());
    launch.stdout_mode = OutputMode::discard;
    launch.stderr_mode = OutputMode::discard;
    launch.die_with_parent = false;
    auto child = spawn_process(launch);
    if (!child) return false;
    auto status = child->wait();
    return status && status->success();
}

// A mount made by the test over a folder of its own, taken down (lazily, so
// a hung mount beneath it does not hold it) when the test ends.
class ExtraMount {
  public:
    ExtraMount(const std::vector<std::string>& mount_args, std::filesystem::path point)
        : point_(std::move(point)) {
        std::filesystem::create_directories(point_);
        std::vector<std::string> argv = {"/usr/bin/mount"};
        argv.insert(argv.end(), mount_args.begin(), mount_args.end());
        argv.push_back(point_.string());
        mounted_ = run_command(argv);
    }
    ~ExtraMount() {
        if (mounted_) (void)run_command({"/usr/bin/umount", "-l", point_.string()});
    }
    ExtraMount(const ExtraMount&) = delete;
    ExtraMount& operator=(const ExtraMount&) = delete;
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path point_;
    bool mounted_ = false;
};

// Waits until `calls` calls on `place` have taken their turn there (they hold
// its threads); false when they never do.
bool wait_for_calls_on(Runtime& runtime, const std::filesystem::path& place, std::size_t calls) {
    for (int i = 0; i < 600; ++i) {
        if (runtime.place_lanes().running(place.string()) >= calls) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A link whose target runs through the hung mount and back up with ".." (to
// the root, to the test's own folder): the call gives up naming the mount,
// never the root or the folder it comes back to, and everything else under
// them goes on answering.
TEST_F(HangingWork, ALinkThroughAHungMountAndBackUpBlamesTheMount) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    std::filesystem::create_directories(mount.path() / "x");
    // From the test's folder: share/mnt/x, then up to the test's folder, then
    // as far up again as it is deep (the root).
    std::string to_root = "share/mnt/x/../../..";
    for (const auto& part : std::filesystem::canonical(dir_.path()).relative_path()) {
        (void)part;
        to_root += "/..";
    }
    std::filesystem::create_symlink(to_root, dir_ / "toroot");
    std::filesystem::create_symlink("share/mnt/x/../../..", dir_ / "tohome");
    ASSERT_EQ(std::filesystem::canonical(dir_ / "toroot"), "/");
    ASSERT_EQ(std::filesystem::canonical(dir_ / "tohome"), std::filesystem::canonical(dir_.path()));
    mount.hang();

    auto stuck = send("enqueue_job", enqueue_args("https://example.org/root", dir_ / "toroot"));
    auto stuck_home =
        send("enqueue_job", enqueue_args("https://example.org/home", dir_ / "tohome" / "films"));
    for (const auto& answer : {stuck, stuck_home}) {
        ASSERT_TRUE(answer->wait(60s));
        expect_folder_stall(answer, "（" + mount.path().string() + " 上的文件系统无响应）");
    }
    expect_ordinary_work_answers_at_once("beside-link", dir_ / "out");
    // The test's folder itself (where the second link comes back to) is not refused.
    auto home = timed("enqueue_job", enqueue_args("https://example.org/in-home", dir_ / "films"));
    EXPECT_TRUE(home.answer->resolved()) << home.answer->value();

    // Known not to answer: refused at once through either link, naming the mount.
    for (const auto& way : {dir_ / "toroot" / "tmp", dir_ / "tohome" / "later"}) {
        auto refused = timed("enqueue_job", enqueue_args("https://example.org/later", way));
        EXPECT_LT(refused.took, kPathAnswerLimit) << "it looked at the mount again";
        expect_folder_stall(refused.answer, mount.path().string() + " 上的文件系统已有");
    }
    mount.answer();
}

// Four and eight mounts hang, each with more calls than it may run at once:
// the threads those calls hold are not the ones ordinary work needs, before
// the calls give up as after.
TEST_F(HangingWork, ManyHungMountsLeaveOrdinaryWorkAThread) {
    for (const std::size_t count : {4u, 8u}) {
        SCOPED_TRACE(std::to_string(count) + " hung mounts");
        std::vector<std::unique_ptr<StallingMount>> mounts;
        for (std::size_t m = 0; m < count; ++m) {
            mounts.push_back(std::make_unique<StallingMount>(dir_ / ("many-" + std::to_string(count)) /
                                                             ("share-" + std::to_string(m))));
            if (!mounts.back()->mounted())
                GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
        }
        for (const auto& mount : mounts) mount->hang();
        std::vector<std::shared_ptr<Answer>> stuck;
        for (std::size_t m = 0; m < count; ++m)
            for (int i = 0; i < 5; ++i)
                stuck.push_back(
                    send("enqueue_job", enqueue_args("https://example.org/m" + std::to_string(m),
                                                     mounts[m]->path() / ("new-" + std::to_string(i)))));
        // Every mount's calls hold its threads before the ordinary work is sent.
        for (const auto& mount : mounts)
            ASSERT_TRUE(wait_for_calls_on(runtime_, mount->path(), kCallsPerPlace));
        EXPECT_EQ(answered_count(stuck), 0u) << "the calls were meant to hang";
        expect_ordinary_work_answers_at_once("beside-" + std::to_string(count), dir_ / "out", stuck);
        for (std::size_t m = 0; m < count; ++m)
            for (int i = 0; i < 5; ++i) {
                const auto& answer = stuck[m * 5 + i];
                ASSERT_TRUE(answer->wait(60s));
                expect_folder_stall(answer, mounts[m]->path().string() + " 上的文件系统");
            }
        expect_ordinary_work_answers_at_once("after-" + std::to_string(count), dir_ / "out");
        for (const auto& mount : mounts) mount->answer();
    }
}

// A local file system mounted inside the hung mount: a look at any folder on
// it passes through the hung mount, which is the one to blame; its folders
// are not places of their own, so a hundred of them take no more threads
// than the mount may hold.
TEST_F(HangingWork, AMountInsideAHungMountIsHeldByIt) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    ExtraMount inner({"-t", "tmpfs", "none"}, mount.path() / "inner");
    if (!inner.mounted()) GTEST_SKIP() << "could not mount a tmpfs (needs root)";
    mount.hang();

    std::vector<std::shared_ptr<Answer>> stuck;
    for (int i = 0; i < 100; ++i)
        stuck.push_back(
            send("enqueue_job", enqueue_args("https://example.org/n" + std::to_string(i),
                                             mount.path() / "inner" / ("n" + std::to_string(i)))));
    ASSERT_TRUE(wait_for_calls_on(runtime_, mount.path(), 1));
    expect_ordinary_work_answers_at_once("beside-inner", dir_ / "out", stuck);
    for (const auto& answer : stuck) {
        ASSERT_TRUE(answer->wait(60s));
        expect_folder_stall(answer, mount.path().string() + " 上的文件系统");
    }
    EXPECT_LE(runtime_.place_lanes().running(mount.path().string()), kCallsPerPlace);
    expect_ordinary_work_answers_at_once("after-inner", dir_ / "out");
    mount.answer();
}

// An overlay whose lower folder lies on the hung mount: a call into it gives
// up at its limit naming the hung mount, and the back end goes on answering
// beside four of them.
TEST_F(HangingWork, AnOverlayOfAHungFolderGivesUpAndHoldsNothingElse) {
    StallingMount mount(dir_ / "share");
    if (!mount.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    std::filesystem::create_directories(mount.path() / "low" / "films");
    ExtraMount scratch({"-t", "tmpfs", "none"}, dir_ / "scratch");
    if (!scratch.mounted()) GTEST_SKIP() << "could not mount a tmpfs (needs root)";
    std::filesystem::create_directories(dir_ / "scratch" / "up");
    std::filesystem::create_directories(dir_ / "scratch" / "work");
    ExtraMount overlay(
        {"-t", "overlay", "overlay", "-o",
         "lowerdir=" + (mount.path() / "low").string() + ",upperdir=" + (dir_ / "scratch" / "up").string() +
             ",workdir=" + (dir_ / "scratch" / "work").string()},
        dir_ / "ov");
    if (!overlay.mounted()) GTEST_SKIP() << "could not mount an overlay over the test mount";
    mount.hang();

    std::vector<std::shared_ptr<Answer>> stuck;
    for (int i = 0; i < 4; ++i)
        stuck.push_back(send("enqueue_job", enqueue_args("https://example.org/ov" + std::to_string(i),
                                                         dir_ / "ov" / "films" / ("n" + std::to_string(i)))));
    for (const auto& answer : stuck) {
        ASSERT_TRUE(answer->wait(60s)) << "a call into the overlay never gave up";
        expect_folder_stall(answer, mount.path().string() + " 上的文件系统");
    }
    expect_reads_answer();
    expect_ordinary_work_answers_at_once("beside-overlay", dir_ / "out");
    auto refused = timed("enqueue_job", enqueue_args("https://example.org/ov-later", dir_ / "ov" / "later"));
    EXPECT_LT(refused.took, kPathAnswerLimit) << "it looked at the mount again";
    expect_folder_stall(refused.answer, mount.path().string() + " 上的文件系统已有");
    mount.answer();
}

// A home folder on a network mount that answers (a FUSE mount here), with a
// link in it to another share that stops answering. Each call through the
// link takes its turn on the share it reaches, not on the home mount: with as
// many calls as the share may run at once, and twice as many, an enqueue
// into ~/Videos and a save of it as the download folder answer beside them,
// the calls give up naming the share, and the home mount is never blamed.
TEST_F(HangingWork, AHomeOnANetworkMountIsNotHeldByALinkInItToAHungShare) {
    StallingMount home(dir_ / "home-fs", dir_ / "home");
    if (!home.mounted()) GTEST_SKIP() << "stalling_fs could not mount (needs /dev/fuse and root)";
    ScopedEnv home_env("HOME", home.path().string());
    const std::filesystem::path videos = std::filesystem::path("~") / "Videos";
    for (const std::size_t count : {kCallsPerPlace, 2 * kCallsPerPlace}) {
        const std::string round = std::to_string(count);
        SCOPED_TRACE(round + " calls through the link");
        StallingMount share(dir_ / ("nas-" + round));
        if (!share.mounted()) GTEST_SKIP() << "stalling_fs could not mount a second share";
        std::filesystem::create_directories(share.path() / "x");
        const std::string link = "nas-" + round;
        std::filesystem::create_symlink(share.path(), home.path() / link);
        share.hang();

        std::vector<std::shared_ptr<Answer>> stuck;
        for (std::size_t i = 0; i < count; ++i)
            stuck.push_back(send("enqueue_job", enqueue_args("https://example.org/nas" + std::to_string(i),
                                                             std::filesystem::path("~") / link / "x" /
                                                                 ("d" + std::to_string(i)))));
        EXPECT_TRUE(wait_for_calls_on(runtime_, share.path(), kCallsPerPlace))
            << "the calls through the link were meant to take the share's turns";
        expect_ordinary_work_answers_at_once("beside-" + round, videos, stuck);
        EXPECT_EQ(answered_count(stuck), 0u) << "the calls through the link were meant to hang";
        expect_enqueues_give_up_naming(stuck, share.path());

        // The share is known not to answer, the home mount is not.
        auto refused = timed("enqueue_job", enqueue_args("https://example.org/nas-later",
                                                         std::filesystem::path("~") / link / "later"));
        EXPECT_LT(refused.took, kPathAnswerLimit) << "it looked at the mount again";
        expect_folder_stall(refused.answer, share.path().string() + " 上的文件系统已有");
        expect_ordinary_work_answers_at_once("after-" + round, videos);
        share.answer();
    }
}

}  // namespace
}  // namespace vexa
