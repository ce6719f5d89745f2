#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vexa::test_support {

// How long a test waits for a state it expects. It only keeps a broken build
// from hanging the suite: on a machine with every core busy, or in the
// sanitizer build, a step that takes milliseconds alone may take seconds.
inline constexpr std::chrono::seconds kEventuallyLimit{60};

// Polls `done` until it holds or `limit` passes; answers whether it held.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kEventuallyLimit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

}  // namespace vexa::test_support
