#include "services/tools/install_session.h"

#include "services/queue/job_queue.h"

namespace vexa {
tl::expected<InstallSession, InstallRefusal> InstallSession::begin(std::shared_ptr<JobQueue> queue) {
    if (!queue->claim_install())
        return tl::unexpected(InstallRefusal{.running_jobs = 0, .other_install = true});
    if (auto paused = queue->pause_for_install(); !paused) {
        queue->release_install();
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
    queue_->release_install();
    queue_.reset();
}

}  // namespace vexa
