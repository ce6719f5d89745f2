#include "services/queue/file_reservations.h"

#include <algorithm>

namespace vexa {

FileReservations::Outcome FileReservations::reserve(const std::string& path, const std::string& job_id,
                                                    const std::string& video) {
    std::lock_guard lock(mutex_);
    auto [found, inserted] = held_.try_emplace(path, Holder{job_id, video});
    if (inserted || found->second.job_id == job_id) return Outcome::reserved;
    return found->second.video == video ? Outcome::same_video_busy : Outcome::other_video_busy;
}

void FileReservations::release(const std::string& path, const std::string& job_id) {
    std::lock_guard lock(mutex_);
    auto found = held_.find(path);
    if (found != held_.end() && found->second.job_id == job_id) held_.erase(found);
}

void FileReservations::release_all(const std::string& job_id) {
    std::lock_guard lock(mutex_);
    std::erase_if(held_, [&](const auto& entry) { return entry.second.job_id == job_id; });
}

bool FileReservations::held_by_other(const std::string& path, const std::string& job_id) const {
    std::lock_guard lock(mutex_);
    auto found = held_.find(path);
    return found != held_.end() && found->second.job_id != job_id;
}

bool FileReservations::held_with_prefix_by_other(std::string_view prefix, const std::string& job_id) const {
    std::lock_guard lock(mutex_);
    for (auto it = held_.lower_bound(prefix); it != held_.end() && it->first.starts_with(prefix); ++it) {
        if (it->second.job_id != job_id) return true;
    }
    return false;
}

}  // namespace vexa
