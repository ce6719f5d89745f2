#include "services/jobs/job_file_deletion.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "infrastructure/fs/file_identity.h"
#include "services/jobs/engine_file_names.h"
#include "services/jobs/partial_files.h"
#include "services/jobs/real_folder.h"
#include "services/jobs/written_file.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

bool lies_within(const fs::path& folder, const fs::path& inner) {
    auto folder_text = folder.string();
    auto inner_text = inner.string();
    if (inner_text == folder_text) return true;
    if (!folder_text.ends_with('/')) folder_text += '/';
    return inner_text.starts_with(folder_text);
}

enum class Removal {
    gone,          // unlinked, or no regular file was there
    not_the_file,  // another file is there now
    changed,       // the same inode, changed, on a file system that cannot tell it from a new file
    failed,        // the file system refused (errno)
};

Removal remove_regular(int folder, const std::string& name, const std::optional<FileIdentity>& identity) {
    auto now = regular_file_identity(folder, name);
    if (!now) return Removal::gone;
    if (identity && !identity->still_names(*now)) {
        const bool same_inode = identity->device == now->device && identity->inode == now->inode;
        return same_inode && !(identity->lasting() && now->lasting()) ? Removal::changed
                                                                      : Removal::not_the_file;
    }
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return Removal::failed;
    return Removal::gone;
}

// Answers whether none is left.
bool remove_partials(int folder, const std::string& name) {
    bool all_gone = true;
    for (const auto& partial : partial_names(folder, name)) {
        if (remove_regular(folder, partial, std::nullopt) != Removal::gone) all_gone = false;
    }
    return all_gone;
}

// Whether another job still needs what lies under a name: it records the
// file, downloads into it (or one of its streams), or writes it right now.
struct SharedWith {
    const Job& job;
    const std::vector<Job>& others;
    const FileReservations& reservations;

    bool output(const std::string& path, const std::optional<FileIdentity>& now) const {
        return reservations.held_by_other(path, job.id) ||
               std::any_of(others.begin(), others.end(), [&](const Job& other) {
                   return holds_file(other, path, now, FileMatch::same_inode);
               });
    }

    bool download(const std::string& path) const {
        const std::string prefix = download_prefix(path);
        if (reservations.held_with_prefix_by_other(prefix, job.id)) return true;
        return std::any_of(others.begin(), others.end(), [&](const Job& other) {
            return std::find(other.files.downloads.begin(), other.files.downloads.end(), path) !=
                   other.files.downloads.end();
        });
    }
};

void keep_with_reason(Removal removal, const std::string& path, DeletionReport& report) {
    if (removal == Removal::changed) {
        report.kept.push_back(path +
                              ": changed since it was written, on a file system that "
                              "cannot tell it from a new file");
    } else if (removal == Removal::failed) {
        const int error = errno;
        report.kept.push_back(path + ": " + std::strerror(error));
    }
}

// The partial files under `name` in `folder` (at `dir`) that the job
// recorded, each while it is still the file recorded: one the job never saw
// (another video's download under the same name, a file made since) stays.
// Answers whether none is left.
bool remove_own_partials(int folder, const fs::path& dir, const std::string& name, const JobFileRecord& files,
                         DeletionReport& report) {
    bool all_gone = true;
    for (const auto& partial : partial_names(folder, name)) {
        const RecordedFile* recorded = files.partial((dir / partial).string());
        if (!recorded || !recorded->identity) {
            if (regular_file_identity(folder, partial)) all_gone = false;
            continue;
        }
        const Removal removal = remove_regular(folder, partial, recorded->identity);
        if (removal == Removal::gone) continue;
        all_gone = false;
        keep_with_reason(removal, recorded->path, report);
    }
    return all_gone;
}

void delete_recorded(const Job& job, const SharedWith& shared, DeletionReport& report) {
    for (const auto& file : job.files.outputs) {
        fs::path path(file.path);
        auto folder = open_real_folder(path.parent_path());
        if (!folder) continue;
        const std::string name = path.filename().string();
        auto now = regular_file_identity(folder.get(), name);
        if (shared.output(file.path, now)) continue;
        const Removal removal = remove_regular(folder.get(), name, file.identity);
        if (removal == Removal::gone) report.gone_files.push_back(file.path);
        keep_with_reason(removal, file.path, report);
        // The file may be gone and its name downloaded into since by another job.
        if (!shared.download(file.path))
            remove_own_partials(folder.get(), path.parent_path(), name, job.files, report);
    }
    for (const auto& download : job.files.downloads) {
        if (shared.download(download)) continue;
        fs::path path(download);
        auto folder = open_real_folder(path.parent_path());
        if (!folder) continue;
        const std::string name = path.filename().string();
        if (remove_own_partials(folder.get(), path.parent_path(), name, job.files, report))
            report.gone_downloads.push_back(download);
        // A stream of a merge that never happened: finished, but not the job's result.
        const RecordedFile* stream = job.files.partial(download);
        if (stream && is_merge_stream(name) && !job.files.has_output(download) &&
            !shared.output(download, identity_of(download)))
            keep_with_reason(remove_regular(folder.get(), name, stream->identity), download, report);
    }
}

// A row from before jobs kept their files: only its one path, and only inside
// the job's own folder, since nothing says where the job really wrote.
void delete_unrecorded(const Job& job, const SharedWith& shared) {
    if (!job.output_path || job.output_path->empty()) return;
    if (shared.output(*job.output_path, identity_of(*job.output_path))) return;
    fs::path recorded(*job.output_path);
    if (!recorded.is_absolute() || !recorded.has_filename()) return;

    std::error_code ec;
    auto folder = fs::canonical(job.output_dir, ec);
    if (ec) return;
    auto parent = fs::canonical(recorded.parent_path(), ec);
    if (ec || !lies_within(folder, parent)) return;
    auto opened = open_real_folder(parent);
    if (!opened) return;
    remove_regular(opened.get(), recorded.filename().string(), std::nullopt);
    remove_partials(opened.get(), recorded.filename().string());
}

}  // namespace

FileQuery files_query(const Job& job) {
    FileQuery query;
    query.except_id = job.id;
    for (const auto& file : job.files.outputs) query.paths.push_back(file.path);
    query.paths.insert(query.paths.end(), job.files.downloads.begin(), job.files.downloads.end());
    if (job.files.empty() && job.output_path) query.paths.push_back(*job.output_path);
    return query;
}

DeletionReport delete_job_files(const Job& job, const std::vector<Job>& others,
                                const FileReservations& reservations) {
    SharedWith shared{job, others, reservations};
    DeletionReport report;
    if (job.files.empty())
        delete_unrecorded(job, shared);
    else
        delete_recorded(job, shared, report);
    // A file is both a download and a finished file's partial file: named once.
    std::sort(report.kept.begin(), report.kept.end());
    report.kept.erase(std::unique(report.kept.begin(), report.kept.end()), report.kept.end());
    return report;
}

}  // namespace vexa
