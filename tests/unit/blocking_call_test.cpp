#include "infrastructure/runtime/blocking_call.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/fs/mount_point.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "support/eventually.h"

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

// The value of `task`, or none when it has not come within `bound`: work that
// should run at once and does not fails its test instead of waiting for ever.
template <class T>
std::optional<T> answer_within(Runtime& runtime, asio::awaitable<T> task, std::chrono::milliseconds bound) {
    auto boxed = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> {
        co_return co_await std::move(inner);
    };
    auto answer = asio::co_spawn(runtime.executor(), boxed(std::move(task)), asio::use_future);
    if (answer.wait_for(bound) != std::future_status::ready) return std::nullopt;
    return answer.get();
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
    (void)test_support::eventually([&] { return hanging >= 4; });
    EXPECT_EQ(hanging, 4) << "the tool checks' share has four threads";

    for (auto kind :
         {BlockingKind::probe, BlockingKind::thumbnail, BlockingKind::folder_check,
          BlockingKind::file_deletion, BlockingKind::download, BlockingKind::host, BlockingKind::queue}) {
        // Not asserted: the hanging work must still be let go below.
        auto answer = answer_within(runtime, run_blocking(runtime.blocking(kind), [] { return 7; }), 20s);
        EXPECT_EQ(answer, std::optional<int>(7))
            << "kind " << static_cast<int>(kind) << " got no thread within 20 s beside the hanging checks";
    }
    gate.open();
    (void)test_support::eventually([&] { return ended >= 40; });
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
    std::atomic<int> inside = 0;
    std::atomic<int> ended = 0;
    std::vector<std::future<tl::expected<int, PathStall>>> stuck;
    for (int i = 0; i < 4; ++i) {
        stuck.push_back(std::async(std::launch::async, [&] {
            return runtime.block_on(run_on_path(runtime, BlockingKind::folder_check, hung, 300ms, [&] {
                ++inside;
                gate.wait();
                ++ended;
                return 1;
            }));
        }));
    }
    EXPECT_TRUE(test_support::eventually([&] { return inside == 4; })) << "the hanging calls never began";
    // Every thread of the share is taken; another path is served at once all the same: a call that
    // waited for one of those threads would give up at its limit without the work's value.
    const auto asked = std::chrono::steady_clock::now();
    auto other = runtime.block_on(
        run_on_path(runtime, BlockingKind::folder_check, "/elsewhere", 5s, [] { return 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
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
    (void)test_support::eventually([&] { return ended >= 4; });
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

// Many calls on one place that hangs: at most kCallsPerPlace of them take a
// thread, the rest wait for their turn without one and give up at their
// limit all the same; calls on other places run at once, before and after
// the give-up, and every call on the hung place still runs once it answers.
// The place is silent since the first call there began to wait.
TEST(RunOnPath, CallsOnAPlaceThatHangsTakeAFewThreadsAndLeaveTheRestToOtherPlaces) {
    // The work holds these to its end, past the runtime's last wait.
    Gate gate;
    std::atomic<int> inside = 0;
    std::atomic<int> most_inside = 0;
    std::atomic<int> ended = 0;
    Runtime runtime(2);
    const std::string hung = "/nowhere-vexa-test/hung-many";
    const auto hang = [&] {
        const int now = ++inside;
        for (int seen = most_inside; now > seen && !most_inside.compare_exchange_weak(seen, now);) {
        }
        gate.wait();
        --inside;
        ++ended;
        return 1;
    };
    constexpr int kStuck = 24;
    const auto limit = 400ms;
    std::vector<std::future<tl::expected<int, PathStall>>> stuck;
    // Handed over rather than refused: a call that works out where it leads
    // only after the first ones went silent would be refused, its work never
    // done, and a busy machine decides how many do. Here every call waits for
    // its turn, as a call does that got there first.
    for (int i = 0; i < kStuck; ++i)
        stuck.push_back(std::async(std::launch::async, [&] {
            return runtime.block_on(run_on_path(runtime, BlockingKind::folder_check, hung, limit, hang,
                                                OnHangingPlace::hand_over));
        }));
    for (auto& answer : stuck) {
        auto got = answer.get();
        EXPECT_FALSE(got.has_value());
        if (got) continue;
        EXPECT_EQ(got.error().place, hung) << "waiting behind calls there is not answering there";
        EXPECT_FALSE(got.error().no_thread);
    }
    EXPECT_EQ(most_inside, static_cast<int>(kCallsPerPlace));

    // A call that waited for a thread the given-up calls hold would give up at its limit.
    const auto asked = std::chrono::steady_clock::now();
    auto other = runtime.block_on(
        run_on_path(runtime, BlockingKind::folder_check, "/elsewhere-after", 5s, [] { return 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(other.value_or(0), 2);

    auto refused = runtime.block_on(
        run_on_path(runtime, BlockingKind::folder_check, hung + "/f0", 5s, [] { return 3; }));
    EXPECT_FALSE(refused.has_value());
    if (!refused) {
        EXPECT_TRUE(refused.error().known);
        // Counted from when the first of them began to wait, not from its give-up.
        EXPECT_GE(refused.error().silent_for, limit);
    }

    gate.open();
    (void)test_support::eventually([&] { return ended >= kStuck; });
    EXPECT_EQ(ended, kStuck) << "a call given up on while it waited for its turn still runs";
    EXPECT_LE(most_inside, static_cast<int>(kCallsPerPlace));
}

// When every thread of the share is taken by places that hang, a call on a
// place that answers gives up for want of a thread: its answer blames no
// place, and its place is not refused afterwards.
TEST(RunOnPath, ACallThatGotNoThreadBlamesNoPlace) {
    Gate gate;
    std::atomic<int> inside = 0;
    std::atomic<int> ended = 0;
    Runtime runtime(2);
    const std::size_t places =
        kBlockingShareMostThreads[static_cast<std::size_t>(BlockingKind::folder_check)] / kCallsPerPlace;
    for (std::size_t place = 0; place < places; ++place)
        for (std::size_t i = 0; i < kCallsPerPlace; ++i)
            runtime.spawn(
                "hanging folder",
                [](Runtime& runtime, std::string path, Gate& gate, std::atomic<int>& inside,
                   std::atomic<int>& ended) -> asio::awaitable<void> {
                    (void)co_await run_on_path(runtime, BlockingKind::folder_check, std::move(path), 60s,
                                               [&] {
                                                   ++inside;
                                                   gate.wait();
                                                   ++ended;
                                                   return 1;
                                               });
                }(runtime, "/nowhere-vexa-test/hung-" + std::to_string(place), gate, inside, ended));
    const int all = static_cast<int>(places * kCallsPerPlace);
    (void)test_support::eventually([&] { return inside >= all; });
    EXPECT_EQ(inside, all);

    const std::string fine = "/nowhere-vexa-test/fine";
    auto starved =
        runtime.block_on(run_on_path(runtime, BlockingKind::folder_check, fine, 300ms, [] { return 1; }));
    EXPECT_FALSE(starved.has_value());
    if (!starved) {
        EXPECT_TRUE(starved.error().no_thread);
        EXPECT_TRUE(starved.error().place.empty());
        const std::string detail = describe_stall(fine, starved.error(), 300ms);
        EXPECT_EQ(detail.find("无响应"), std::string::npos) << detail;
    }
    EXPECT_FALSE(runtime.hanging_places().find(fine).has_value());

    gate.open();
    (void)test_support::eventually([&] { return ended >= all; });
    EXPECT_EQ(ended, all);
}

// Calls given up on hold their threads on places that hang, more of them
// than the share's most: the threads they hold no longer count, so a call
// on a place that answers still finds a thread, and so do the calls that
// waited for one behind them.
TEST(RunOnPath, CallsGivenUpOnLeaveTheirShareToTheWorkThatIsWaitedFor) {
    Gate gate;
    std::atomic<int> inside = 0;
    std::atomic<int> ended = 0;
    Runtime runtime(2);
    BlockingShare& share = runtime.share(BlockingKind::folder_check);
    const std::size_t most = kBlockingShareMostThreads[static_cast<std::size_t>(BlockingKind::folder_check)];
    const std::size_t places = most / kCallsPerPlace + 1;
    const int all = static_cast<int>(places * kCallsPerPlace);
    std::vector<std::future<tl::expected<int, PathStall>>> stuck;
    for (std::size_t place = 0; place < places; ++place)
        for (std::size_t i = 0; i < kCallsPerPlace; ++i)
            stuck.push_back(std::async(std::launch::async, [&, place] {
                // Handed over: a call that got its thread only after the others
                // on its place went silent is not refused, so every call runs.
                return runtime.block_on(run_on_path(
                    runtime, BlockingKind::folder_check, "/nowhere-vexa-test/gone-" + std::to_string(place),
                    300ms,
                    [&] {
                        ++inside;
                        gate.wait();
                        ++ended;
                        return 1;
                    },
                    OnHangingPlace::hand_over));
            }));
    for (auto& answer : stuck) EXPECT_FALSE(answer.get().has_value());
    // The calls that got no thread before their callers gave up run all the same.
    (void)test_support::eventually([&] { return inside >= all; });
    EXPECT_EQ(inside, all);
    EXPECT_GT(share.threads(), most);

    for (int i = 0; i < 3; ++i) {
        auto fine = runtime.block_on(run_on_path(runtime, BlockingKind::folder_check,
                                                 "/nowhere-vexa-test/fine-" + std::to_string(i), 5s,
                                                 [] { return 2; }));
        EXPECT_EQ(fine.value_or(0), 2) << (fine ? "" : describe_stall("fine", fine.error(), 5s));
    }
    gate.open();
    (void)test_support::eventually([&] { return ended >= all; });
    EXPECT_EQ(ended, all);
}

// Threads for work given up on are added only up to the share's cap: beyond
// it, work waits for a thread as before.
TEST(BlockingShares, WorkGivenUpOnAddsThreadsUpToTheCap) {
    Gate gate;
    std::atomic<int> ended = 0;
    BlockingShare share(1, 2, 3);
    std::vector<BlockingShare::Abandonment> given_up;
    for (int i = 0; i < 6; ++i) {
        share.post([&] {
            gate.wait();
            ++ended;
        });
        given_up.push_back(share.abandon());
    }
    EXPECT_EQ(share.threads(), 5u) << "two threads, and three for work given up on";
    given_up.clear();
    gate.open();
    (void)test_support::eventually([&] { return ended >= 6; });
    EXPECT_EQ(ended, 6);
    share.stop();
}

// Work that its caller is committed to (the files of a row that is gone) is
// handed over even on a place known not to answer, and done once it answers.
TEST(RunOnPath, HandedOverWorkOnAKnownPlaceIsDoneOnceItAnswers) {
    Gate gate;
    std::atomic<int> done = 0;
    Runtime runtime(2);
    const std::string hung = "/nowhere-vexa-test/hung-handed";
    auto first = runtime.block_on(run_on_path(runtime, BlockingKind::file_deletion, hung, 200ms, [&] {
        gate.wait();
        return ++done;
    }));
    EXPECT_FALSE(first.has_value());
    EXPECT_TRUE(runtime.hanging_places().find(hung).has_value());

    auto refused = runtime.block_on(
        run_on_path(runtime, BlockingKind::file_deletion, hung, 200ms, [&] { return ++done; }));
    EXPECT_TRUE(!refused.has_value() && refused.error().known);
    auto handed = runtime.block_on(run_on_path(
        runtime, BlockingKind::file_deletion, hung, 200ms,
        [&] {
            gate.wait();
            return ++done;
        },
        OnHangingPlace::hand_over));
    EXPECT_FALSE(handed.has_value());
    gate.open();
    (void)test_support::eventually([&] { return done >= 2; });
    EXPECT_EQ(done, 2) << "the refused work is never done, the handed-over one is";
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
