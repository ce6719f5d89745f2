/*
 * Checks that AsyncSlots(3) never lets more than three coroutines hold a slot: twenty tasks on a
 * four-thread Runtime each hold a slot across a 5 ms timer, counting current holders and the peak
 * in shared atomics.
 */
#include "infrastructure/runtime/async_slots.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <thread>

#include "infrastructure/runtime/runtime.h"
#include "support/eventually.h"

namespace vexa {
namespace {

TEST(AsyncSlotsTest, NoMoreHoldersThanSlots) {
    Runtime runtime(4);
    AsyncSlots slots(3);
    std::atomic<int> holding = 0;
    std::atomic<int> most = 0;
    std::atomic<int> done = 0;

    auto task = [](AsyncSlots& s, std::atomic<int>& now, std::atomic<int>& peak,
                   std::atomic<int>& finished) -> asio::awaitable<void> {
        {
            auto slot = co_await s.acquire();
            int count = ++now;
            int seen = peak.load();
            // compare_exchange_weak reloads seen when it fails, so the loop raises peak only while
            // count is still larger.
            while (count > seen && !peak.compare_exchange_weak(seen, count)) {
            }
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
            co_await pause.async_wait(asio::use_awaitable);
            --now;
        }
        ++finished;
    };
    for (int i = 0; i < 20; ++i) runtime.spawn("slot user", task(slots, holding, most, done));
    (void)test_support::eventually([&] { return done >= 20; });

    EXPECT_EQ(done, 20);
    // Exactly 3 shows both the bound and that all three slots were held at once.
    EXPECT_EQ(most, 3);
}

}  // namespace
}  // namespace vexa
