#include "platform/main_thread.h"

#include "platform/callback_guard.h"

namespace vexa {

std::shared_ptr<MainThread> MainThread::of_this_thread() { return std::make_shared<MainThread>(Key()); }

MainThread::MainThread(Key)
    : thread_(std::this_thread::get_id()), context_(g_main_context_ref(g_main_context_default())) {}

MainThread::~MainThread() { g_main_context_unref(context_); }

bool MainThread::run(std::function<void()> work) {
    if (is_current()) {
        {
            std::lock_guard lock(mutex_);
            if (!open_) return false;  // `work` is freed on leaving
        }
        guard_callback("main-thread work", [&] { work(); });
        return true;
    }
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    pending_.push_back(std::move(work));
    if (wake_ == nullptr) schedule_wake();
    return true;
}

// Never GLib's invoke: it runs the work right there on a thread that can
// acquire the context, as any thread can once the loop has returned.
void MainThread::schedule_wake() {
    wake_ = g_idle_source_new();
    g_source_set_priority(wake_, G_PRIORITY_DEFAULT);
    g_source_set_static_name(wake_, "main-thread work");
    g_source_set_callback(wake_, on_wake, this, nullptr);
    wake_holds_ = shared_from_this();
    g_source_attach(wake_, context_);
}

gboolean MainThread::on_wake(gpointer self) {
    static_cast<MainThread*>(self)->run_pending();
    return G_SOURCE_REMOVE;
}

void MainThread::run_pending() {
    std::shared_ptr<MainThread> holder;  // may be the last reference: goes last
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        holder = std::move(wake_holds_);
        if (wake_ != nullptr) g_source_unref(std::exchange(wake_, nullptr));
        // Whoever else iterates the default context, this work is not theirs
        // to run: it waits for the next wake-up on the main thread, or `close`.
        if (!open_ || !is_current()) return;
        // Work handed in while this batch runs wakes the loop again, so a
        // long batch never holds up input and drawing for later work as well.
        batch.swap(pending_);
    }
    for (auto& work : batch) guard_callback("main-thread work", [&] { work(); });
}

void MainThread::close() {
    std::shared_ptr<MainThread> holder;
    std::vector<std::function<void()>> dropped;
    GSource* wake = nullptr;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        dropped.swap(pending_);
        wake = std::exchange(wake_, nullptr);
        holder = std::move(wake_holds_);
    }
    if (wake != nullptr) {
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    // `dropped` is freed here, on the main thread, without running.
}

}  // namespace vexa
