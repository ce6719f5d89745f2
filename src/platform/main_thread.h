#pragma once

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace vexa {

// Runs `work` on the GTK main thread: at once when called there, otherwise
// from the main loop. Nothing leaks when the loop never runs it.
void run_on_main(std::function<void()> work);

// Runs `work` on the GTK main thread and waits for its answer; for the parts
// of GTK, GIO and the session bus that belong to the main loop. When the loop
// ends (or `work` fails) before answering, the answer is `unanswered`.
template <class T, class Work>
T call_on_main(Work work, T unanswered) {
    auto answer = std::make_shared<std::promise<T>>();
    auto result = answer->get_future();
    run_on_main([answer, work = std::move(work)]() mutable { answer->set_value(work()); });
    try {
        return result.get();
    } catch (const std::future_error&) {
        return unanswered;
    }
}

// The same for work without an answer: returns once it has run, or once the
// loop has ended without running it.
template <class Work>
void call_on_main(Work work) {
    (void)call_on_main(
        [work = std::move(work)]() mutable {
            work();
            return true;
        },
        false);
}

}  // namespace vexa
