/*
 * Implements the cancel state of one attempt; every method except cancelled() takes the one mutex.
 * The flag, the recorded process group and the answered-cancel note therefore change together.
 */
#include "services/queue/job_control.h"

#include "infrastructure/process/child_process.h"

namespace vexa {

void JobControl::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_.store(true);
        if (group_) kill_process_tree(*group_);
    }
    // Stop callbacks run after the lock is released, so a callback that calls back into this
    // object never waits on mutex_.
    stop_.request_stop();
}

bool JobControl::record_process(pid_t group) {
    std::lock_guard lock(mutex_);
    group_ = group;
    if (!cancelled_.load()) return true;
    kill_process_tree(group);
    return false;
}

void JobControl::kill_process() {
    std::lock_guard lock(mutex_);
    if (group_) kill_process_tree(*group_);
}

void JobControl::clear_process() {
    std::lock_guard lock(mutex_);
    group_.reset();
}

std::optional<pid_t> JobControl::recorded_process() const {
    std::lock_guard lock(mutex_);
    return group_;
}

AnsweredCancel JobControl::note_answered_cancel(std::int64_t at) {
    std::lock_guard lock(mutex_);
    // Example: notes at 100 and then at 250 both answer cancelled_at 100.
    if (!answered_) answered_ = AnsweredCancel{.cancelled_at = at, .retried_at = std::nullopt};
    return *answered_;
}

bool JobControl::accept_retry(std::int64_t at) {
    std::lock_guard lock(mutex_);
    if (!answered_ || answered_->retried_at) return false;
    answered_->retried_at = at;
    return true;
}

bool JobControl::withdraw_retry() {
    std::lock_guard lock(mutex_);
    if (!answered_ || !answered_->retried_at) return false;
    // After the withdrawal, accept_retry can accept a new retry for the same answered cancel.
    answered_->retried_at.reset();
    return true;
}

std::optional<AnsweredCancel> JobControl::answered_cancel() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

}  // namespace vexa
