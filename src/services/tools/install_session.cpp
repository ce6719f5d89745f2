#include "services/tools/install_session.h"

#include <atomic>

#include "services/queue/job_queue.h"

namespace vexa {
namespace {

// The tool folder is one per process, so the rule "one install at a time"
// is too.
std::atomic<bool> g_install_running{false};

}  // namespace

tl::expected<InstallSession, InstallRefusal> InstallSession::begin(std::shared_ptr<JobQueue> queue) {
    bool expected = false;
    if (!g_install_running.compare_exchange_strong(expected, true))
        return tl::unexpected(InstallRefusal{.running_jobs = 0, .other_install = true});
    if (auto paused = queue->pause_for_install(); !paused) {
        g_install_running.store(false);
        return tl::unexpected(InstallRefusal{.running_jobs = paused.error(), .other_install = false});
    }
    return InstallSession(std::move(queue));
}

InstallSession::InstallSession(std::shared_ptr<JobQueue> queue) : queue_(std::move(queue)) {}

InstallSession::InstallSession(InstallSession&& other) noexcept : queue_(std::move(other.queue_)) {}

InstallSession::~InstallSession() { end(); }

void InstallSession::end() {
    if (!queue_) return;
    // Lift the pause before letting the next install in: cleared the other
    // way round, a new install's pause could be lifted by this one.
    queue_->resume_after_install();
    queue_.reset();
    g_install_running.store(false);
}

bool install_in_progress() { return g_install_running.load(); }

}  // namespace vexa
