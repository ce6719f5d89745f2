#include "infrastructure/runtime/blocking_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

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
    Runtime runtime(2);
    Gate gate;
    std::atomic<int> hanging = 0;
    for (int i = 0; i < 40; ++i)
        runtime.spawn("hanging check", run_blocking(runtime.blocking(BlockingKind::tool_check), [&] {
                          ++hanging;
                          gate.wait();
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
    for (int i = 0; i < 500 && hanging < 40; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hanging, 40);
}

}  // namespace
}  // namespace vexa
