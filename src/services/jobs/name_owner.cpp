#include "services/jobs/name_owner.h"

#include <algorithm>
#include <vector>

#include "infrastructure/log/log.h"
#include "infrastructure/runtime/runtime.h"
#include "models/video_key.h"
#include "services/app/app_handle.h"
#include "services/jobs/file_holders.h"
#include "services/jobs/folder_look.h"
#include "services/jobs/job_files.h"
#include "services/jobs/known_files.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

// One answer from several witnesses: another video's claim wins, then this
// video's; nobody's claim leaves the answer unknown.
struct Verdict {
    bool other = false;
    bool this_video = false;

    void add(bool same) { (same ? this_video : other) = true; }
    NameOwner owner() const {
        if (other) return NameOwner::other_video;
        return this_video ? NameOwner::this_video : NameOwner::unknown;
    }
};

// Whether a known file is no longer there as it was known: deleted, another
// file in its place, or another file on its reused inode.
bool replaced(const FileIdentity& known, const std::optional<FileIdentity>& now) {
    if (!now || known.device != now->device || known.inode != now->inode) return true;
    return known.lasting() && now->lasting() && !known.still_names(*now);
}

bool same_inode(const FileIdentity& known, const FileIdentity& now) {
    return known.device == now.device && known.inode == now.inode;
}

// Whose the finished file at `path` is, by the jobs' records and by what is
// known of it after its jobs were gone. Kept away from anything another
// video (or the video in other streams) may hold (the same inode is enough);
// taken as this video's only as it was written.
Verdict judge_file(const Job& job, const std::string& video, const std::string& path, const FileIdentity& now,
                   const std::vector<Job>& others, const std::optional<KnownFile>& known) {
    Verdict verdict;
    for (const auto& other : others) {
        if (!holds_file(other, path, now, FileMatch::same_inode)) continue;
        const bool same = same_video_and_streams(other, video, job.files.streams, job.url);
        if (!same)
            verdict.add(false);
        else if (holds_file(other, path, now, FileMatch::exact))
            verdict.add(true);
    }
    if (holds_file(job, path, now)) verdict.add(true);
    if (known && known->identity && same_inode(*known->identity, now)) {
        const bool same = known->video == video && same_streams(known->streams, job.files.streams);
        if (!same)
            verdict.add(false);
        else if (known->identity->still_names(now))
            verdict.add(true);
    }
    return verdict;
}

// Whose the partial files of the name are: never resumed in other streams.
Verdict judge_partials(const Job& job, const std::string& video, const std::string& prefix,
                       const std::vector<Job>& others, const std::vector<KnownFile>& known) {
    Verdict verdict;
    for (const auto& other : others) {
        if (holds_download_with_prefix(other, prefix))
            verdict.add(same_video_and_streams(other, video, job.files.streams, job.url));
    }
    if (holds_download_with_prefix(job, prefix)) verdict.add(true);
    for (const auto& download : known)
        verdict.add(download.video == video && same_streams(download.streams, job.files.streams));
    return verdict;
}

// Whose the sidecars beside the name are: each must be known as this
// video's, as it was written; one known as another video's makes the name
// another video's, and one nobody knows (or one changed since, or more than
// can be looked at) leaves it unknown. Nobody's when there is none.
NameOwner judge_sidecars(const std::string& video, const NameOnDisk& disk,
                         const std::vector<KnownFile>& known) {
    if (disk.sidecars_beyond) return NameOwner::unknown;
    bool all_this_video = true;
    for (const auto& sidecar : disk.sidecars) {
        auto record = std::find_if(known.begin(), known.end(),
                                   [&](const KnownFile& file) { return file.path == sidecar.path; });
        const bool recorded = sidecar.identity && record != known.end() && record->identity &&
                              same_inode(*record->identity, *sidecar.identity);
        if (recorded && record->video != video) return NameOwner::other_video;
        all_this_video = all_this_video && recorded && record->identity->still_names(*sidecar.identity);
    }
    if (disk.sidecars.empty()) return NameOwner::nobody;
    return all_this_video ? NameOwner::this_video : NameOwner::unknown;
}

// The known sidecars of the name that are gone or replaced.
std::vector<std::string> gone_sidecars(const std::string& real_path, const NameOnDisk& disk,
                                       std::vector<KnownFile>& known) {
    std::vector<std::string> gone;
    std::erase_if(known, [&](const KnownFile& file) {
        // The prefix holds other names' sidecars too ("x.part1.en.vtt" beside "x.mp4").
        if (!is_sidecar_of(file.path, real_path)) return false;
        auto on_disk = std::find_if(disk.sidecars.begin(), disk.sidecars.end(),
                                    [&](const SidecarOnDisk& sidecar) { return sidecar.path == file.path; });
        const bool there = on_disk != disk.sidecars.end() && on_disk->identity && file.identity &&
                           !replaced(*file.identity, on_disk->identity);
        if (!there && !disk.sidecars_beyond) gone.push_back(file.path);
        return !there;
    });
    return gone;
}

}  // namespace

asio::awaitable<NameOwner> owner_of_name(JobQueue& queue, AppHandle& app, const Job& job,
                                         const std::string& video, const std::string& real_path,
                                         const JobControl& control) {
    auto look = [real_path] { return look_at_name(real_path); };
    std::string folder = std::filesystem::path(real_path).parent_path().string();
    auto looked = co_await look_in_folder(app.runtime(), control, std::move(folder), std::move(look));
    if (!looked) co_return NameOwner::unanswered;
    NameOnDisk& disk = *looked;
    const std::string prefix = name_prefix(real_path);

    // Without the records nobody can tell whose the files are.
    auto known = co_await known_name(queue.db(), real_path, prefix);
    if (!known) co_return NameOwner::unknown;

    // What is known of files that are gone or replaced is dropped.
    std::vector<std::string> gone_files;
    std::vector<std::string> gone_downloads;
    if (known->file && known->file->identity && replaced(*known->file->identity, disk.file)) {
        gone_files.push_back(known->file->path);
        known->file.reset();
    }
    if (!disk.leftovers) {
        for (auto& download : known->downloads) gone_downloads.push_back(std::move(download.path));
        known->downloads.clear();
    }
    std::vector<std::string> gone_sidecar_paths = gone_sidecars(real_path, disk, known->sidecars);
    if (!gone_files.empty() || !gone_downloads.empty() || !gone_sidecar_paths.empty()) {
        if (auto forgotten =
                co_await forget_known(queue.db(), gone_files, gone_downloads, gone_sidecar_paths);
            !forgotten)
            log_line("download",
                     "forgetting files that are gone failed: " + format_app_error(forgotten.error()));
    }
    const NameOwner sidecars = judge_sidecars(video, disk, known->sidecars);
    if (!disk.file && !disk.leftovers) co_return sidecars;

    FileQuery query{job.id, {real_path}, {prefix}};
    auto others = co_await find_file_holders(queue.db(), std::move(query));
    if (!others) co_return NameOwner::unknown;

    Verdict file;
    if (disk.file) file = judge_file(job, video, real_path, *disk.file, *others, known->file);
    Verdict partials;
    if (disk.leftovers) partials = judge_partials(job, video, prefix, *others, known->downloads);
    if (file.other || partials.other || sidecars == NameOwner::other_video) co_return NameOwner::other_video;
    // yt-dlp completes on a finished file whatever partial files lie beside
    // it, and resumes partial files only when there is none. It keeps the
    // subtitles and thumbnails it finds, whichever of them.
    NameOwner owner = disk.file ? file.owner() : partials.owner();
    if (owner == NameOwner::this_video && sidecars == NameOwner::unknown) owner = NameOwner::unknown;
    co_return owner;
}

}  // namespace vexa
