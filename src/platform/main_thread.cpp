#include "platform/main_thread.h"

#include "platform/callback_guard.h"

namespace vexa {

std::shared_ptr<MainThread> MainThread::of_this_thread() { return std::make_shared<MainThread>(Key()); }

namespace {

// A source that is ready only when its ready time says so, and then runs its callback.
gboolean dispatch_wake(GSource*, GSourceFunc callback, gpointer data) {
    return callback != nullptr ? callback(data) : G_SOURCE_REMOVE;
}

// GLib reads these for as long as the source lives, which may be a moment
// longer than this object when its last reference goes during a dispatch.
const GSourceFuncs kWakeFuncs = {nullptr, nullptr, dispatch_wake, nullptr, nullptr, nullptr};

}  // namespace

// One source for the life of this object, woken by its ready time: a worker
// that hands work in allocates nothing of GLib's. (An idle source made on a
// worker and freed by the loop is memory that GLib's slice allocator moves
// from one thread's cache to another's, and keeps.)
MainThread::MainThread(Key)
    : thread_(std::this_thread::get_id()),
      context_(g_main_context_ref(g_main_context_default())),
      wake_(g_source_new(const_cast<GSourceFuncs*>(&kWakeFuncs), sizeof(GSource))) {
    g_source_set_priority(wake_, G_PRIORITY_DEFAULT);
    g_source_set_static_name(wake_, "main-thread work");
    g_source_set_callback(wake_, on_wake, this, nullptr);
    g_source_attach(wake_, context_);
}

MainThread::~MainThread() {
    // A woken source holds this object, so it is not dispatching now, unless
    // this is the end of its own dispatch, which touches nothing of ours after.
    g_source_destroy(wake_);
    g_source_unref(wake_);
    g_main_context_unref(context_);
}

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
    if (!wake_holds_) schedule_wake();
    return true;
}

// Never GLib's invoke: it runs the work right there on a thread that can
// acquire the context, as any thread can once the loop has returned.
void MainThread::schedule_wake() {
    wake_holds_ = shared_from_this();
    g_source_set_ready_time(wake_, 0);
}

gboolean MainThread::on_wake(gpointer self) {
    static_cast<MainThread*>(self)->run_pending();
    return G_SOURCE_CONTINUE;
}

void MainThread::run_pending() {
    std::shared_ptr<MainThread> holder;  // may be the last reference: goes last
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        holder = std::move(wake_holds_);
        g_source_set_ready_time(wake_, -1);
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
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        dropped.swap(pending_);
        holder = std::move(wake_holds_);
    }
    g_source_destroy(wake_);
    // `dropped` is freed here, on the main thread, without running.
}

}  // namespace vexa
