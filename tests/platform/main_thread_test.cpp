// Work for the main thread, handed in from workers around a real GLib main
// loop: while it runs, while it ends, and after it has returned.
#include "platform/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace vexa {
namespace {

using namespace std::chrono_literals;

// What became of the work handed in: where each piece ran, and how many were freed.
struct Ledger {
    std::thread::id main = std::this_thread::get_id();
    std::atomic<int> handed_in{0};
    std::atomic<int> ran_on_main{0};
    std::atomic<int> ran_elsewhere{0};
    std::atomic<int> freed{0};
    std::atomic<bool> closed{false};
    std::atomic<int> ran_after_close{0};
};

// Counts itself freed once the last copy of the work that holds it goes.
class FreedMark {
  public:
    explicit FreedMark(Ledger& ledger) : ledger_(ledger) {}
    FreedMark(const FreedMark&) = delete;
    FreedMark& operator=(const FreedMark&) = delete;
    ~FreedMark() { ++ledger_.freed; }

  private:
    Ledger& ledger_;
};

std::function<void()> tracked_work(Ledger& ledger) {
    ++ledger.handed_in;
    auto mark = std::make_shared<FreedMark>(ledger);
    return [&ledger, mark] {
        if (std::this_thread::get_id() == ledger.main)
            ++ledger.ran_on_main;
        else
            ++ledger.ran_elsewhere;
        if (ledger.closed) ++ledger.ran_after_close;
    };
}

// Runs the default context's loop on this thread until `done` says so (asked every millisecond).
void run_loop_until(const std::function<bool()>& done) {
    struct Run {
        GMainLoop* loop;
        const std::function<bool()>& done;
    } run{g_main_loop_new(nullptr, FALSE), done};
    g_timeout_add(
        1,
        [](gpointer data) -> gboolean {
            auto* run = static_cast<Run*>(data);
            if (!run->done()) return G_SOURCE_CONTINUE;
            g_main_loop_quit(run->loop);
            return G_SOURCE_REMOVE;
        },
        &run);
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
}

void run_loop_for(std::chrono::milliseconds length) {
    auto end = std::chrono::steady_clock::now() + length;
    run_loop_until([end] { return std::chrono::steady_clock::now() >= end; });
}

// Whatever is still attached to the default context gets its chance to run.
void drain_default_context() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(MainThread, WorkFromWorkersRunsOnTheMainThreadInTheOrderEachHandedItIn) {
    auto main_thread = MainThread::of_this_thread();
    Ledger ledger;
    constexpr int kWorkers = 8;
    constexpr int kEach = 2000;
    std::vector<std::vector<int>> seen(kWorkers);  // touched on the main thread only
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                auto work = tracked_work(ledger);
                EXPECT_TRUE(main_thread->run([&seen, w, i, work] {
                    work();
                    seen[w].push_back(i);
                }));
            }
        });
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread stopper([&] {
        for (auto& worker : workers) worker.join();
        // Handed in after all the others: the loop ends once it has run.
        main_thread->run([loop] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    stopper.join();
    main_thread->close();

    EXPECT_EQ(ledger.ran_on_main, kWorkers * kEach);
    EXPECT_EQ(ledger.ran_elsewhere, 0);
    for (const auto& order : seen) {
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) ASSERT_EQ(order[i], i);
    }
}

TEST(MainThread, WorkHandedInAfterTheLoopHasReturnedIsFreedWithoutRunningAnywhere) {
    auto main_thread = MainThread::of_this_thread();
    Ledger ledger;
    run_loop_for(10ms);
    main_thread->close();
    ledger.closed = true;

    std::thread worker([&] {
        // The loop no longer holds the context: GLib would let this thread
        // acquire it, and so run invoked work right here.
        ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
        g_main_context_release(g_main_context_default());
        for (int i = 0; i < 100; ++i) EXPECT_FALSE(main_thread->run(tracked_work(ledger)));
    });
    worker.join();
    // Not run late either, should the context be iterated again.
    drain_default_context();
    EXPECT_FALSE(main_thread->run(tracked_work(ledger)));
    drain_default_context();

    EXPECT_EQ(ledger.ran_on_main + ledger.ran_elsewhere, 0);
    EXPECT_EQ(ledger.freed, ledger.handed_in);
}

// The gap between the loop's return and `close`: work handed in then waits.
TEST(MainThread, WorkWaitingWhenTheLoopReturnsIsFreedByCloseAndNeverRuns) {
    auto main_thread = MainThread::of_this_thread();
    Ledger ledger;
    run_loop_for(5ms);
    std::thread worker([&] {
        for (int i = 0; i < 500; ++i) EXPECT_TRUE(main_thread->run(tracked_work(ledger)));
    });
    worker.join();
    EXPECT_EQ(ledger.freed, 0);
    main_thread->close();
    ledger.closed = true;
    EXPECT_EQ(ledger.freed, 500);
    drain_default_context();
    EXPECT_EQ(ledger.ran_on_main + ledger.ran_elsewhere, 0);
}

// Workers keep handing work in while the loop ends and after it has returned,
// as the runtime's workers answer the page's calls while the program quits.
TEST(MainThread, WorkHandedInWhileTheLoopEndsRunsOnTheMainThreadOrIsFreed) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto main_thread = MainThread::of_this_thread();
        Ledger ledger;
        std::atomic<bool> stop{false};
        std::atomic<int> after_close{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&] {
                while (!stop) {
                    bool closed_before = ledger.closed;
                    bool taken = main_thread->run(tracked_work(ledger));
                    if (closed_before) {
                        EXPECT_FALSE(taken);
                        ++after_close;
                    }
                }
            });
        }
        // The loop ends with work still coming in, once some of it has run.
        run_loop_until([&] { return ledger.ran_on_main >= 200; });
        main_thread->close();
        ledger.closed = true;
        while (after_close < 100) std::this_thread::yield();
        // The default context is free now; should anything iterate it, still nothing of ours runs.
        drain_default_context();
        stop = true;
        for (auto& worker : workers) worker.join();

        EXPECT_GT(ledger.ran_on_main, 0);
        EXPECT_EQ(ledger.ran_elsewhere, 0);
        EXPECT_EQ(ledger.ran_after_close, 0);
        EXPECT_EQ(ledger.freed, ledger.handed_in);
    }
}

TEST(MainThread, ACallAnswersFromTheMainThreadAndReturnsUnansweredOnceTheLoopHasEnded) {
    auto main_thread = MainThread::of_this_thread();
    const auto main_id = std::this_thread::get_id();
    auto ask = [&] {
        return main_thread->call<int>([&] { return std::this_thread::get_id() == main_id ? 1 : 2; }, -1);
    };
    EXPECT_EQ(ask(), 1);  // on the main thread itself: at once

    auto answered = std::async(std::launch::async, ask);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread stopper([&] {
        answered.wait();
        main_thread->run([loop] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    stopper.join();
    EXPECT_EQ(answered.get(), 1);

    // A caller waiting when the loop ends is let go with no answer.
    auto waiting = std::async(std::launch::async, ask);
    ASSERT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    main_thread->close();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), -1);

    auto late = std::async(std::launch::async, ask);
    ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(late.get(), -1);
    EXPECT_EQ(ask(), -1);
}

// Its last reference may go anywhere: on the worker that handed work in,
// while the loop runs, or on the main thread inside the wake that ran it.
TEST(MainThread, TheLastReferenceMayGoOnAWorkerOrInsideTheWakeThatRanItsWork) {
    for (bool worker_lets_go_first : {true, false}) {
        SCOPED_TRACE(worker_lets_go_first ? "ends inside its wake" : "ends on the worker");
        auto main_thread = MainThread::of_this_thread();
        std::weak_ptr<MainThread> watch = main_thread;
        std::atomic<bool> ran{false};
        std::atomic<bool> let_go{false};
        std::thread worker([&ran, &let_go, worker_lets_go_first, held = std::move(main_thread)]() mutable {
            held->run([&ran] { ran = true; });
            // Dropped before the work ran, the wake holds the last reference.
            if (!worker_lets_go_first)
                while (!ran) std::this_thread::yield();
            held.reset();
            let_go = true;
        });
        run_loop_until([&] { return let_go && watch.expired(); });
        worker.join();
        // The source it leaves behind is never dispatched again.
        drain_default_context();
        EXPECT_TRUE(ran);
    }
}

TEST(MainThread, WorkThatThrowsLeavesTheWorkAfterItToRun) {
    auto main_thread = MainThread::of_this_thread();
    std::atomic<int> ran{0};
    std::thread worker([&] {
        main_thread->run([] { throw std::runtime_error("broken work"); });
        main_thread->run([&] { ++ran; });
    });
    worker.join();
    drain_default_context();
    main_thread->close();
    EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace vexa
