#include "services/queue/file_reservations.h"

#include <algorithm>
#include <filesystem>

#include "models/video_key.h"

namespace vexa {

namespace fs = std::filesystem;

namespace {

// The names a file's subtitles, thumbnail and info JSON are written under:
// "<folder>/<name without its extension>" and, for a name whose extension is
// not the media's, "<folder>/<name>".
struct SidecarBases {
    std::string stem;
    std::string whole;
};

SidecarBases sidecar_bases(const std::string& path) {
    fs::path file(path);
    return {(file.parent_path() / file.stem()).string(), path};
}

// Whether yt-dlp would write one sidecar path for both files: "x.mp4" and
// "x.webm" both have "x.en.vtt".
bool share_sidecars(const SidecarBases& a, const SidecarBases& b) {
    return a.stem == b.stem || a.stem == b.whole || a.whole == b.stem;
}

}  // namespace

FileReservations::Outcome FileReservations::reserve(const std::string& path, const std::string& job_id,
                                                    const std::string& video,
                                                    const std::optional<std::string>& streams) {
    std::lock_guard lock(mutex_);
    if (auto found = held_.find(path); found != held_.end() && found->second.job_id != job_id) {
        const bool same = found->second.video == video && same_streams(found->second.streams, streams);
        return same ? Outcome::same_video_busy : Outcome::other_video_busy;
    }
    // Another video's file of the same stem would be written beside this one
    // with the same subtitles and thumbnail names.
    const SidecarBases bases = sidecar_bases(path);
    for (auto it = held_.lower_bound(bases.stem); it != held_.end() && it->first.starts_with(bases.stem);
         ++it) {
        if (it->second.job_id != job_id && it->second.video != video &&
            share_sidecars(bases, sidecar_bases(it->first)))
            return Outcome::other_video_busy;
    }
    held_.try_emplace(path, Holder{job_id, video, streams});
    return Outcome::reserved;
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
