#include "services/queue/job_control.h"

#include "infrastructure/process/child_process.h"

namespace vexa {

void JobControl::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_.store(true);
        if (group_) kill_process_tree(*group_);
    }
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

}  // namespace vexa
