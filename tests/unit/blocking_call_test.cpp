#include "infrastructure/runtime/blocking_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/fs/mount_point.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// A gate that blocking work waits at until the test opens it.
class Gate {
  public:
    void wait() { opened_.wait(); }
    void open() { promise_.set_value(); }

  private:
    std::promise<void> promise_;
    std::shared_future<void> opened_ = promise_.get_future().share();
};

TEST(RunBlockingWithin, AnswersTheValueInTimeAndNothingPastTheLimitWhileTheWorkEnds) {
    Runtime runtime(2);
    auto pool = runtime.blocking(BlockingKind::queue);
    auto quick = runtime.block_on(run_blocking_within(pool, 5s, [] { return std::string("here"); }));
    EXPECT_EQ(quick, "here");

    Gate gate;
    std::atomic<bool> ended = false;
    const auto asked = std::chrono::steady_clock::now();
    auto late = runtime.block_on(run_blocking_within(pool, 200ms, [&] {
        gate.wait();
        ended = true;
        return 1;
    }));
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(late, std::nullopt);
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);
    EXPECT_FALSE(ended);
    gate.open();
    for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended) << "the work goes on to its end";

    auto thrown =
        runtime.block_on(run_blocking_within(pool, 5s, []() -> int { throw std::runtime_error("x"); }));
    EXPECT_EQ(thrown, std::nullopt);
}

// Work of one kind that hangs takes every thread of its share, and work of
// every other kind still runs at once.
TEST(BlockingShares, AKindThatHangsLeavesTheOtherKindsTheirThreads) {
    // The work holds these to its end, past the runtime's last wait.
    Gate gate;
    std::atomic<int> hanging = 0;
    std::atomic<int> ended = 0;
    Runtime runtime(2);
    for (int i = 0; i < 40; ++i)
        runtime.spawn("hanging check", run_blocking(runtime.blocking(BlockingKind::tool_check), [&] {
                          ++hanging;
                          gate.wait();
                          ++ended;
                      }));
    for (int i = 0; i < 500 && hanging < 4; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hanging, 4) << "the tool checks' share has four threads";

    for (auto kind :
         {BlockingKind::probe, BlockingKind::thumbnail, BlockingKind::folder_check,
          BlockingKind::file_deletion, BlockingKind::download, BlockingKind::host, BlockingKind::queue}) {
        auto answer = runtime.block_on(run_blocking_within(runtime.blocking(kind), 5s, [] { return 7; }));
        EXPECT_EQ(answer, 7) << "kind " << static_cast<int>(kind);
    }
    gate.open();
    for (int i = 0; i < 500 && ended < 40; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hanging, 40);
    EXPECT_EQ(ended, 40);
}

// Work on a path that does not answer: the caller gives up at its limit, the
// place is refused at once while that work goes on, and answers again once it
// has ended; the share takes a thread more for each hanging call, so a path
// that answers is served at once.
TEST(RunOnPath, GivesUpAtTheLimitRefusesTheKnownPlaceAndForgetsItWhenTheWorkEnds) {
    Runtime runtime(2);
    const std::string hung = "/nowhere-vexa-test/hung/folder";  // on "/": only the folder itself is held
    Gate gate;
    std::atomic<int> ended = 0;
    std::vector<std::future<tl::expected<int, PathStall>>> stuck;
    for (int i = 0; i < 4; ++i) {
        stuck.push_back(std::async(std::launch::async, [&] {
            return runtime.block_on(run_on_path(runtime, BlockingKind::folder_check, hung, 300ms, [&] {
                gate.wait();
                ++ended;
                return 1;
            }));
        }));
    }
    std::this_thread::sleep_for(100ms);
    // Every thread of the share is taken; another path is served at once all the same.
    const auto asked = std::chrono::steady_clock::now();
    auto other = runtime.block_on(
        run_on_path(runtime, BlockingKind::folder_check, "/elsewhere", 5s, [] { return 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(other.value_or(0), 2);

    for (auto& answer : stuck) {
        auto got = answer.get();
        ASSERT_FALSE(got.has_value());
        EXPECT_FALSE(got.error().known);
        EXPECT_EQ(got.error().place, hung);
    }
    auto refused = runtime.block_on(
        run_on_path(runtime, BlockingKind::folder_check, hung + "/below", 5s, [] { return 3; }));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().known);
    EXPECT_NE(describe_stall(hung, refused.error(), 5s).find("无响应"), std::string::npos);

    gate.open();
    for (int i = 0; i < 500 && ended < 4; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ended, 4);
    std::optional<int> again;
    for (int i = 0; i < 500 && !again; ++i) {
        auto answer =
            runtime.block_on(run_on_path(runtime, BlockingKind::folder_check, hung, 5s, [] { return 4; }));
        if (answer) again = *answer;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(again, 4);
    EXPECT_LE(runtime.share(BlockingKind::folder_check).threads(), kBlockingShareMostThreads[3]);
}

TEST(MountPoint, TheLongestMountAboveAPathWithEscapedNames) {
    const std::string table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 0:40 / /mnt rw - tmpfs tmpfs rw\n"
        "31 30 0:41 / /mnt/my\\040share rw - fuse.x x rw\n"
        "32 22 0:42 / /mnt2 rw - tmpfs tmpfs rw\n";
    EXPECT_EQ(mount_point_in(table, "/mnt/my share/a/b"), "/mnt/my share");
    EXPECT_EQ(mount_point_in(table, "/mnt/my sharex"), "/mnt");
    EXPECT_EQ(mount_point_in(table, "/mnt2"), "/mnt2");
    EXPECT_EQ(mount_point_in(table, "/home/user"), "/");
    EXPECT_EQ(mount_point_in("", "/a"), "/");
    EXPECT_TRUE(path_is_under("/a/b", "/a"));
    EXPECT_FALSE(path_is_under("/ab", "/a"));
    EXPECT_TRUE(path_is_under("/a", "/"));
}

}  // namespace
}  // namespace vexa
