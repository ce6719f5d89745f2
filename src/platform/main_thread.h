#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vexa {

// The thread that runs the GTK main loop, and the one way for other threads
// to hand it work. GTK, WebKit and JavaScriptCore objects belong to that
// thread: work for them runs there, or not at all. Once the loop has ended
// (`close`) work is freed without running, whichever thread hands it in, so
// a worker that answers late never touches the web engine itself. Freeing
// work must therefore touch nothing of theirs: it releases what it holds of
// them when it runs, and leaves it to the ending process otherwise.
class MainThread : public std::enable_shared_from_this<MainThread> {
    struct Key {
        explicit Key() = default;
    };

  public:
    // Binds to the calling thread, whose loop runs the default main context.
    static std::shared_ptr<MainThread> of_this_thread();

    explicit MainThread(Key);
    ~MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    bool is_current() const { return std::this_thread::get_id() == thread_; }

    // Runs `work` on the main thread: at once when called there, otherwise
    // from the main loop, in the order handed in. Answers false when the loop
    // has ended and `work` was freed without running.
    bool run(std::function<void()> work);

    // Runs `work` on the main thread and waits for its answer. When the loop
    // ends (or `work` throws) before answering, the answer is `unanswered`.
    template <class T, class Work>
    T call(Work work, T unanswered) {
        // The promise lives only in the work: freeing the work unanswered wakes the waiter.
        auto answer = std::make_shared<std::promise<T>>();
        auto result = answer->get_future();
        run([answer = std::move(answer), work = std::move(work)]() mutable { answer->set_value(work()); });
        try {
            return result.get();
        } catch (const std::future_error&) {
            return unanswered;
        }
    }

    // The same for work without an answer: returns once it has run, or once
    // it has been freed without running.
    template <class Work>
    void call(Work work) {
        (void)call(
            [work = std::move(work)]() mutable {
                work();
                return true;
            },
            false);
    }

    // On the main thread, once its loop has returned: frees the work still
    // waiting without running it, and from now on all work handed in.
    void close();

  private:
    static gboolean on_wake(gpointer self);
    void run_pending();
    void schedule_wake();  // with mutex_ held

    const std::thread::id thread_;
    GMainContext* const context_;  // the default context, referenced
    std::mutex mutex_;
    std::vector<std::function<void()>> pending_;  // handed in from other threads, not yet run
    GSource* const wake_;                         // attached for this object's life; ready while woken
    std::shared_ptr<MainThread> wake_holds_;      // this object, for as long as `wake_` is woken
    bool open_ = true;
};

}  // namespace vexa
