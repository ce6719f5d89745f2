#include "services/jobs/job_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "infrastructure/process/unique_fd.h"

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

// A folder opened at exactly the real location given: nothing when it is gone
// or a link now stands anywhere on that path.
UniqueFd open_real_folder(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fd;
    std::error_code error;
    auto opened = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd.get()), error);
    if (error || opened != dir) return UniqueFd();
    return fd;
}

std::optional<struct stat> entry_status(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return info;
}

void remove_regular(int folder, const std::string& name, const std::optional<FileIdentity>& identity) {
    auto info = entry_status(folder, name);
    if (!info || !S_ISREG(info->st_mode)) return;
    if (identity && (info->st_dev != identity->device || info->st_ino != identity->inode)) return;
    (void)::unlinkat(folder, name.c_str(), 0);
}

// "<name>.part-Frag12" and "<name>.part-Frag12.part": the fragments of a
// download into <name>.
bool is_fragment_of(std::string_view entry, std::string_view name) {
    const std::string prefix = std::string(name) + ".part-Frag";
    if (!entry.starts_with(prefix)) return false;
    std::string_view rest = entry.substr(prefix.size());
    if (rest.ends_with(".part")) rest.remove_suffix(5);
    return !rest.empty() &&
           std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> fragments_of(int folder, const std::string& name) {
    std::vector<std::string> found;
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return found;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
        ::close(listing);
        return found;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (is_fragment_of(entry->d_name, name)) found.emplace_back(entry->d_name);
    }
    return found;
}

// What yt-dlp leaves of an unfinished download into <name>, or of a
// post-processing step on it ("x.temp.mp4" beside "x.mp4").
std::vector<std::string> partial_names(int folder, const std::string& name) {
    std::vector<std::string> names{name + ".part", name + ".ytdl"};
    fs::path as_path(name);
    if (as_path.has_extension())
        names.push_back(as_path.stem().string() + ".temp" + as_path.extension().string());
    for (auto& fragment : fragments_of(folder, name)) names.push_back(std::move(fragment));
    return names;
}

void remove_partials(int folder, const std::string& name) {
    for (const auto& partial : partial_names(folder, name)) remove_regular(folder, partial, std::nullopt);
}

void delete_recorded(const JobFileRecord& record) {
    for (const auto& file : record.outputs) {
        fs::path path(file.path);
        auto folder = open_real_folder(path.parent_path());
        if (!folder) continue;
        remove_regular(folder.get(), path.filename().string(), file.identity);
        remove_partials(folder.get(), path.filename().string());
    }
    for (const auto& download : record.downloads) {
        fs::path path(download);
        auto folder = open_real_folder(path.parent_path());
        if (folder) remove_partials(folder.get(), path.filename().string());
    }
}

// A row from before jobs kept their files: only its one path, and only inside
// the job's own folder, since nothing says where the job really wrote.
void delete_unrecorded(const Job& job) {
    if (!job.output_path || job.output_path->empty()) return;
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

std::optional<std::string> real_location(const std::string& path) {
    fs::path given(path);
    if (!given.is_absolute() || !given.has_filename()) return std::nullopt;
    std::error_code error;
    auto folder = fs::canonical(given.parent_path(), error);
    if (error) return std::nullopt;
    return (folder / given.filename()).string();
}

std::optional<RecordedFile> record_written_file(const std::string& path) {
    auto real = real_location(path);
    if (!real) return std::nullopt;
    RecordedFile file{*real, std::nullopt};
    struct stat info {};
    if (::lstat(real->c_str(), &info) == 0 && S_ISREG(info.st_mode))
        file.identity =
            FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return file;
}

bool still_written(const RecordedFile& file) {
    struct stat info {};
    if (::lstat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return !file.identity || (info.st_dev == file.identity->device && info.st_ino == file.identity->inode);
}

void delete_job_files(const Job& job) {
    if (job.files.empty())
        delete_unrecorded(job);
    else
        delete_recorded(job.files);
}

}  // namespace vexa
