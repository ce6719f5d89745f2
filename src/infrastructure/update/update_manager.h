#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "infrastructure/update/update_records.h"

namespace vexa {

// The installer downloaded in this run.
struct UpdateDownloadResult {
    std::string version;
    std::string path;
    std::uint64_t size = 0;
    bool operator==(const UpdateDownloadResult&) const = default;
};

// Shared state of the self-update: the release known from the last check,
// the installer downloaded in this run and the download-in-progress flag.
// Created empty by the setup hook on every start. The locks are held only to
// copy or replace a value, never across network or file work.
class UpdateManager {
  public:
    std::optional<UpdateInfo> latest_release() const {
        std::shared_lock lock(release_mutex_);
        return latest_release_;
    }
    void set_latest_release(std::optional<UpdateInfo> release) {
        std::unique_lock lock(release_mutex_);
        latest_release_ = std::move(release);
    }

    std::optional<UpdateDownloadResult> last_download() const {
        std::shared_lock lock(download_mutex_);
        return last_download_;
    }
    void set_last_download(UpdateDownloadResult result) {
        std::unique_lock lock(download_mutex_);
        last_download_ = std::move(result);
    }

    // Holds the download-in-progress flag; clears it when it goes, on every
    // way out of the download, a thrown exception included.
    class DownloadClaim {
      public:
        explicit DownloadClaim(std::atomic<bool>& flag) : flag_(&flag) {}
        DownloadClaim(DownloadClaim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
        DownloadClaim(const DownloadClaim&) = delete;
        DownloadClaim& operator=(const DownloadClaim&) = delete;
        DownloadClaim& operator=(DownloadClaim&&) = delete;
        ~DownloadClaim() {
            if (flag_ != nullptr) flag_->exchange(false);
        }

      private:
        std::atomic<bool>* flag_;
    };

    // None when another download of this process holds the flag.
    std::optional<DownloadClaim> claim_download() {
        bool expected = false;
        if (!download_active_.compare_exchange_strong(expected, true)) return std::nullopt;
        return DownloadClaim(download_active_);
    }
    bool download_active() const { return download_active_.load(); }

  private:
    mutable std::shared_mutex release_mutex_;
    std::optional<UpdateInfo> latest_release_;
    mutable std::shared_mutex download_mutex_;
    std::optional<UpdateDownloadResult> last_download_;
    std::atomic<bool> download_active_{false};
};

}  // namespace vexa
