#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "infrastructure/runtime/runtime.h"

namespace vexa {
namespace {

// Set when the exception a task threw is freed: the runtime has finished
// with it, so whatever it writes about the task is written by then.
class Freed {
  public:
    void mark() {
        std::lock_guard lock(mutex_);
        freed_ = true;
        changed_.notify_all();
    }
    // The bound only keeps a broken build from hanging the suite.
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return freed_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool freed_ = false;
};

struct Failure : std::runtime_error {
    Failure(const char* what, std::shared_ptr<Freed> freed)
        : std::runtime_error(what), freed(std::move(freed)) {}
    Failure(const Failure&) = default;
    ~Failure() override { freed->mark(); }
    std::shared_ptr<Freed> freed;
};

// Thrown by code that does not derive its exceptions from std::exception.
struct OddFailure {
    ~OddFailure() { freed->mark(); }
    std::shared_ptr<Freed> freed;
};

asio::awaitable<void> fails_with_standard_exception(std::shared_ptr<Freed> freed) {
    throw Failure("the disk went away", std::move(freed));
    co_return;
}

asio::awaitable<void> fails_with_odd_exception(std::shared_ptr<Freed> freed) {
    throw OddFailure{std::move(freed)};
    co_return;
}

asio::awaitable<int> answer() { co_return 42; }

TEST(RuntimeSpawn, ATaskThatThrowsIsLoggedWithItsNameAndTheRuntimeGoesOn) {
    struct Case {
        const char* name;
        asio::awaitable<void> (*task)(std::shared_ptr<Freed>);
        std::string line;
    };
    const Case cases[] = {
        {"import files", &fails_with_standard_exception,
         "[runtime] import files failed: the disk went away\n"},
        {"odd one", &fails_with_odd_exception, "[runtime] odd one failed: unknown exception\n"},
    };
    // One worker: had the exception ended it, nothing after would run.
    Runtime runtime(1);
    for (const auto& c : cases) {
        auto freed = std::make_shared<Freed>();
        testing::internal::CaptureStderr();
        runtime.spawn(c.name, c.task(freed));
        const bool done = freed->wait();
        const std::string written = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(done) << c.name;
        EXPECT_EQ(written, c.line);
        EXPECT_EQ(runtime.block_on(answer()), 42) << "the runtime stopped after " << c.name;
    }
}

}  // namespace
}  // namespace vexa
