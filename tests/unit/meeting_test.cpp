/*
 * Tests Meeting, which hands one answer, a value or an exception, from any thread to a coroutine
 * awaiting take(). It also tests two helpers: take_within gives a fallback when no answer comes in
 * time, and until_stopped runs a step and gives nullopt once its stop token fires first.
 */
#include "infrastructure/runtime/meeting.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "infrastructure/runtime/runtime.h"
#include "infrastructure/runtime/until_stopped.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

TEST(Meeting, TheFirstAnswerIsTheOneTakenAndAnErrorIsThrown) {
    Runtime runtime(2);
    auto meeting = std::make_shared<Meeting<int>>(runtime.executor());
    EXPECT_FALSE(meeting->answered());
    // give is called from another thread and returns true for the first answer.
    std::thread giver([meeting] { EXPECT_TRUE(meeting->give(1)); });
    giver.join();
    // Once answered, give and give_error both return false and the first value stays.
    EXPECT_FALSE(meeting->give(2)) << "a later answer counts for nothing";
    EXPECT_FALSE(meeting->give_error(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_EQ(runtime.block_on(meeting->take()), 1);

    auto failing = std::make_shared<Meeting<int>>(runtime.executor());
    // An error given as the first answer is rethrown by take.
    EXPECT_TRUE(failing->give_error(std::make_exception_ptr(std::runtime_error("broken"))));
    EXPECT_THROW(runtime.block_on(failing->take()), std::runtime_error);
}

TEST(Meeting, APatientCallerGetsItsOwnAnswerAtItsPatienceOrTheWorksBefore) {
    Runtime runtime(2);
    auto silent = std::make_shared<Meeting<bool>>(runtime.executor());
    const auto asked = std::chrono::steady_clock::now();
    // Nothing is given, so take_within waits the full 50ms and returns the fallback false.
    EXPECT_FALSE(runtime.block_on(take_within(silent, 50ms, false)));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 50ms);

    auto answered = std::make_shared<Meeting<bool>>(runtime.executor());
    answered->give(true);
    // An answer already given returns at once instead of after the minute.
    EXPECT_TRUE(runtime.block_on(take_within(answered, 60s, false)));
}

TEST(UntilStopped, AStopEndsTheWaitAndAStepThatEndsFirstGivesItsValue) {
    Runtime runtime(2);
    auto quick = [] { return [](int value) -> asio::awaitable<int> { co_return value; }(7); };
    // A default stop_token can never be stopped, so the step's 7 comes back wrapped in an
    // optional.
    EXPECT_EQ(runtime.block_on(until_stopped(std::stop_token{}, quick)), std::optional<int>(7));

    // The step asks for the stop itself once it has begun, then waits long.
    std::stop_source stop;
    auto never = [&runtime, &stop] {
        return [](Runtime& rt, std::stop_source& source) -> asio::awaitable<int> {
            source.request_stop();
            asio::steady_timer timer(rt.executor(), 60s);
            co_await timer.async_wait(asio::use_awaitable);
            co_return 1;
        }(runtime, stop);
    };
    const auto asked = std::chrono::steady_clock::now();
    // The stop comes only after the step has begun, so until_stopped must notice it during the
    // wait. The 30s bound is half the step's 60s timer.
    EXPECT_EQ(runtime.block_on(until_stopped(stop.get_token(), never)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s) << "the stop did not end the wait";
}

}  // namespace
}  // namespace vexa
