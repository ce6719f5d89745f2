#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "infrastructure/db/db_pool.h"
#include "infrastructure/fs/file_lock.h"
#include "infrastructure/runtime/async_slots.h"
#include "models/tool_records.h"
#include "services/settings/settings_write_order.h"

namespace vexa {

class JobQueue;
class UpdateManager;

// The three shared states that the setup hook registers and the commands
// receive by type. Each is set once; readers get a copy of the handle.
class AppState {
  public:
    void set_db(DbPool pool);
    void set_queue(std::shared_ptr<JobQueue> queue);
    void set_manager(std::shared_ptr<UpdateManager> manager);
    // Held until the process ends: this process owns the data directory.
    void set_instance_lock(FileLock lock);
    bool holds_instance_lock() const;
    // Lets go of the data directory as the process ends: a start that comes
    // next need not wait for threads that are slow to die.
    void release_instance_lock();

    std::optional<DbPool> db() const;
    std::shared_ptr<JobQueue> queue() const;
    std::shared_ptr<UpdateManager> manager() const;

    // Thumbnail downloads in flight at once: a long playlist asks for every entry's image.
    AsyncSlots& thumbnail_fetches() { return thumbnail_fetches_; }
    // Media probes in flight at once; each holds a blocking-pool thread while yt-dlp runs.
    AsyncSlots& probes() { return probes_; }
    // The order in which changes of the stored settings take effect.
    SettingsWriteOrder& settings_writes() { return settings_writes_; }

    // What the start-up release check found, for a page that began to
    // listen only after it was told: none until the check has ended.
    void set_engine_check_at_start(EngineUpdateStatus status);
    std::optional<EngineUpdateStatus> engine_check_at_start() const;

  private:
    mutable std::mutex mutex_;
    std::optional<DbPool> db_;
    std::shared_ptr<JobQueue> queue_;
    std::shared_ptr<UpdateManager> manager_;
    AsyncSlots thumbnail_fetches_{4};
    AsyncSlots probes_{8};
    SettingsWriteOrder settings_writes_;
    std::optional<FileLock> instance_lock_;
    std::optional<EngineUpdateStatus> engine_check_at_start_;
};

}  // namespace vexa
