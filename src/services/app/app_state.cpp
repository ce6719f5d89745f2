/*
 * Stores the shared handles behind one mutex: each setter keeps the first value it gets and
 * ignores later calls, and each getter returns a copy, so a reader keeps its handle without
 * holding the lock.
 */
#include "services/app/app_state.h"

namespace vexa {

void AppState::set_db(DbPool pool) {
    std::lock_guard lock(mutex_);
    // A second pool passed here is dropped when this call returns.
    if (!db_) db_ = std::move(pool);
}

void AppState::set_queue(std::shared_ptr<JobQueue> queue) {
    std::lock_guard lock(mutex_);
    if (!queue_) queue_ = std::move(queue);
}

void AppState::set_manager(std::shared_ptr<UpdateManager> manager) {
    std::lock_guard lock(mutex_);
    if (!manager_) manager_ = std::move(manager);
}

void AppState::set_instance_lock(FileLock lock) {
    std::lock_guard lock_guard(mutex_);
    if (!instance_lock_) instance_lock_.emplace(std::move(lock));
}

bool AppState::holds_instance_lock() const {
    std::lock_guard lock_guard(mutex_);
    return instance_lock_.has_value();
}

void AppState::release_instance_lock() {
    std::lock_guard lock_guard(mutex_);
    // Drops the lock object; holds_instance_lock reports false from then on.
    instance_lock_.reset();
}

std::optional<DbPool> AppState::db() const {
    std::lock_guard lock(mutex_);
    return db_;
}

std::shared_ptr<JobQueue> AppState::queue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

std::shared_ptr<UpdateManager> AppState::manager() const {
    std::lock_guard lock(mutex_);
    return manager_;
}

void AppState::set_engine_check_at_start(EngineUpdateStatus status) {
    std::lock_guard lock(mutex_);
    // Unlike the setters above, each call replaces the stored status.
    engine_check_at_start_ = std::move(status);
}

std::optional<EngineUpdateStatus> AppState::engine_check_at_start() const {
    std::lock_guard lock(mutex_);
    return engine_check_at_start_;
}

}  // namespace vexa
