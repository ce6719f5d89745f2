#include "services/jobs/job_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "infrastructure/fs/file_identity.h"
#include "infrastructure/process/unique_fd.h"
#include "models/text.h"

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

bool is_format_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// "<base>.f<format>.<ext>": one stream of a merge, which yt-dlp deletes once
// the merged file is made. Answers the base.
std::optional<std::string_view> stream_base(std::string_view name) {
    auto ext_at = name.rfind('.');
    if (ext_at == std::string_view::npos || ext_at + 1 == name.size()) return std::nullopt;
    std::string_view rest = name.substr(0, ext_at);
    auto at = rest.rfind(".f");
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::string_view format = rest.substr(at + 2);
    if (format.empty() || !std::all_of(format.begin(), format.end(), is_format_id_char)) return std::nullopt;
    return rest.substr(0, at);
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

// The extensions yt-dlp gives the files it writes beside a video: a
// thumbnail's (taken from its link; the current yt-dlp allows these only) and
// subtitles' in every format a site may offer them.
constexpr std::array<std::string_view, 18> kThumbnailExtensions = {
    "jpg",   "jpeg", "png", "webp", "gif", "avif", "bmp", "heic", "ico",
    "image", "jfif", "jng", "jpe",  "jxl", "svg",  "tif", "tiff", "wbmp"};
constexpr std::array<std::string_view, 19> kSubtitleExtensions = {
    "vtt",  "srt",  "ass",   "ssa",  "lrc", "ttml", "tt",  "dfxp", "xml", "srv1",
    "srv2", "srv3", "json3", "json", "sbv", "sami", "scc", "fs",   "ismt"};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view item) { return ascii_iequals(text, item); });
}

// What follows "<base>." in a sidecar's name.
bool is_sidecar_suffix(std::string_view suffix) {
    if (suffix == "info.json" || suffix == "description") return true;
    auto dot = suffix.find('.');
    if (dot == std::string_view::npos) return one_of(suffix, kThumbnailExtensions);
    // Subtitles: "<language>.<format>", the language without dots.
    std::string_view format = suffix.substr(dot + 1);
    return dot > 0 && format.find('.') == std::string_view::npos && one_of(format, kSubtitleExtensions);
}

bool is_sidecar_name(std::string_view entry, std::string_view base) {
    return entry.size() > base.size() + 1 && entry.starts_with(base) && entry[base.size()] == '.' &&
           is_sidecar_suffix(entry.substr(base.size() + 1));
}

// yt-dlp names a sidecar after the name without its extension, or after the
// whole name when its extension is not the media's own (a title with a dot
// in a template without "%(ext)s").
bool is_sidecar_entry(std::string_view entry, const fs::path& name) {
    return entry != name.native() &&
           (is_sidecar_name(entry, name.stem().native()) || is_sidecar_name(entry, name.native()));
}

// A stream of a merge, and not subtitles whose language begins with "f"
// ("x.fr.vtt", which yt-dlp downloads as it does a stream).
bool is_merge_stream(std::string_view name) {
    auto base = stream_base(name);
    return base && !is_sidecar_name(name, *base);
}

// Calls `visit` with each entry name of the open folder until it answers false.
template <class Visit>
void for_each_entry(int folder, Visit visit) {
    int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!visit(std::string_view(entry->d_name))) return;
    }
}

std::vector<std::string> fragments_of(int folder, const std::string& name) {
    std::vector<std::string> found;
    for_each_entry(folder, [&](std::string_view entry) {
        if (is_fragment_of(entry, name)) found.emplace_back(entry);
        return true;
    });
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

// Answers whether none is left.
bool remove_partials(int folder, const std::string& name) {
    bool all_gone = true;
    for (const auto& partial : partial_names(folder, name)) {
        if (remove_regular(folder, partial, std::nullopt) != Removal::gone) all_gone = false;
    }
    return all_gone;
}

// The prefix that the files of a download's final name start with: a stream
// of a merge belongs to the merged name.
std::string download_prefix(const std::string& download) {
    fs::path path(download);
    const std::string name = path.filename().string();  // outlives the base, a view into it
    if (auto base = stream_base(name)) return (path.parent_path() / std::string(*base)).string() + ".";
    return name_prefix(download);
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

std::optional<std::string> real_location(const std::string& path) {
    fs::path given(path);
    if (!given.is_absolute() || !given.has_filename()) return std::nullopt;
    std::error_code error;
    auto folder = fs::canonical(given.parent_path(), error);
    if (error) return std::nullopt;
    return (folder / given.filename()).string();
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    return regular_file_identity(AT_FDCWD, path);
}

std::optional<RecordedFile> record_written_file(const std::string& path) {
    auto real = real_location(path);
    if (!real) return std::nullopt;
    return RecordedFile{*real, identity_of(*real)};
}

bool still_written(const RecordedFile& file) {
    auto now = identity_of(file.path);
    return now &&
           (!file.identity || (file.identity->device == now->device && file.identity->inode == now->inode));
}

std::string name_prefix(const std::string& path) {
    fs::path given(path);
    return (given.parent_path() / given.stem()).string() + ".";
}

bool is_sidecar_of(std::string_view candidate, const std::string& path) {
    fs::path given(path);
    fs::path other(candidate);
    return other.parent_path() == given.parent_path() &&
           is_sidecar_entry(other.filename().native(), given.filename());
}

NameOnDisk look_at_name(const std::string& path) {
    NameOnDisk found;
    found.file = identity_of(path);
    fs::path given(path);
    auto folder = open_real_folder(given.parent_path());
    if (!folder) return found;
    const fs::path name = given.filename();
    const std::string stem = given.stem().string();
    const std::string extension = given.extension().string();
    for_each_entry(folder.get(), [&](std::string_view entry_name) {
        if (!entry_name.starts_with(stem + ".") || entry_name == name.native()) return true;
        if (is_sidecar_entry(entry_name, name)) {
            if (found.sidecars.size() == NameOnDisk::kMaxSidecars) {
                found.sidecars_beyond = true;
                return false;
            }
            std::string entry(entry_name);
            found.sidecars.push_back(
                {(given.parent_path() / entry).string(), regular_file_identity(folder.get(), entry)});
            return true;
        }
        auto base = stream_base(entry_name.ends_with(".part") ? entry_name.substr(0, entry_name.size() - 5)
                                                              : entry_name);
        found.leftovers = found.leftovers || entry_name.ends_with(".part") || entry_name.ends_with(".ytdl") ||
                          entry_name.find(".part-Frag") != std::string_view::npos ||
                          (base && *base == stem) || entry_name == stem + ".temp" + extension;
        return true;
    });
    return found;
}

std::vector<RecordedFile> partial_files_of(const std::string& path) {
    std::vector<RecordedFile> found;
    fs::path given(path);
    auto folder = open_real_folder(given.parent_path());
    if (!folder) return found;
    const std::string name = given.filename().string();
    for (const auto& partial : partial_names(folder.get(), name)) {
        if (auto identity = regular_file_identity(folder.get(), partial))
            found.push_back({(given.parent_path() / partial).string(), std::move(identity)});
    }
    if (is_merge_stream(name)) {
        if (auto identity = regular_file_identity(folder.get(), name))
            found.push_back({path, std::move(identity)});
    }
    return found;
}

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
