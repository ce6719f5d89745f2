/*
 * Creates and removes private temporary folders. create builds each name from a prefix and this
 * process's start mark, which own_mark caches once. remove_abandoned_private_dirs later parses
 * such names with owner_of and compares the recorded mark with the current one from
 * process_start_mark. It deletes, through remove_tree_at, only folders whose process is gone.
 * Removal works through directory descriptors and never follows a link. An object removes its own
 * folder when it is destroyed or assigned over; a moved-from object holds an empty path and
 * removes nothing.
 */
#include "infrastructure/engine/private_temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "infrastructure/process/unique_fd.h"

namespace vexa {
namespace {

// Nested folders are not made by yt-dlp in ours; a few levels are plenty.
constexpr int kMaxRemovalDepth = 8;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names of the entries of the open directory `fd`, without "." and "..".
std::vector<std::string> entry_names(int fd) {
    std::vector<std::string> names;
    // fdopendir takes ownership of the descriptor it is given, so a duplicate is passed and the
    // caller's fd stays open after closedir.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return names;
    std::unique_ptr<DIR, DirCloser> listing(::fdopendir(copy));
    // On failure fdopendir did not take the duplicate, so it is closed here.
    if (!listing) {
        ::close(copy);
        return names;
    }
    ::rewinddir(listing.get());
    while (const dirent* entry = ::readdir(listing.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return names;
}

// True only for a non-empty run of ASCII digits; a sign or a space makes it false.
bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

struct FolderOwner {
    long pid;
    std::string mark;  // "{pid}-{start}"
};

// The owner named by "{prefix}-{pid}-{start}-XXXXXX", for one of our prefixes.
std::optional<FolderOwner> owner_of(std::string_view name) {
    for (std::string_view prefix : kPrivateTempDirPrefixes) {
        // A prefix counts only when a '-' follows it, so a name such as "vexa-runner-…" does not
        // match "vexa-run".
        if (name.size() <= prefix.size() || !name.starts_with(prefix) || name[prefix.size()] != '-') continue;
        std::string_view rest = name.substr(prefix.size() + 1);
        auto first = rest.find('-');
        // Once a prefix matches, a name of the wrong shape ends the search with nothing.
        if (first == std::string_view::npos) return std::nullopt;
        auto second = rest.find('-', first + 1);
        if (second == std::string_view::npos) return std::nullopt;
        std::string_view pid_text = rest.substr(0, first);
        std::string_view start_text = rest.substr(first + 1, second - first - 1);
        std::string_view suffix = rest.substr(second + 1);
        // Example: "vexa-run-1234-98765-a1B2c3" gives pid 1234 and mark "1234-98765". The suffix
        // must be exactly six characters and hold no '-'.
        if (!all_digits(pid_text) || !all_digits(start_text) || suffix.size() != 6 ||
            suffix.find('-') != std::string_view::npos)
            return std::nullopt;
        long pid = 0;
        auto [end, error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
        // A pid that overflows `long` or is zero gives nothing.
        if (error != std::errc() || pid <= 0) return std::nullopt;
        return FolderOwner{pid, std::string(rest.substr(0, second))};
    }
    return std::nullopt;
}

// Removes the directory `name` under `parent_fd` with what it holds, never
// following a link: a link inside is removed as a link. Only our own
// directories are touched.
bool remove_tree_at(int parent_fd, const std::string& name, int depth) {
    // O_NOFOLLOW makes the open fail on a link, so a link that carries one of our names is never
    // entered.
    UniqueFd dir(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return false;
    struct stat info {};
    // The owner is read from the descriptor that was opened, so the directory checked is the same
    // one walked below. Only folders of the effective user are emptied.
    if (::fstat(dir.get(), &info) != 0 || info.st_uid != ::geteuid()) return false;
    for (const std::string& entry : entry_names(dir.get())) {
        // Without AT_REMOVEDIR, files and links are unlinked; a link goes away itself and its
        // target is untouched. A subfolder fails with EISDIR, or EPERM on some systems, and is
        // then emptied and removed recursively, down to kMaxRemovalDepth levels.
        if (::unlinkat(dir.get(), entry.c_str(), 0) == 0) continue;
        if ((errno == EISDIR || errno == EPERM) && depth < kMaxRemovalDepth)
            remove_tree_at(dir.get(), entry, depth + 1);
    }
    // True only when the folder itself is gone, which needs every entry above to have been
    // removed.
    return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

const std::optional<std::string>& own_mark() {
    // Read once per process. It is nothing when /proc cannot be read, and create then leaves the
    // mark out of the name.
    static const std::optional<std::string> mark = process_start_mark(static_cast<long>(::getpid()));
    return mark;
}

}  // namespace

std::filesystem::path private_temp_base() {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    // When the standard library cannot determine a temporary directory, "/tmp" is used.
    return error ? std::filesystem::path("/tmp") : base;
}

std::optional<std::string> process_start_mark(long pid) {
    std::ifstream file(fmt::format("/proc/{}/stat", pid), std::ios::binary);
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    const std::string stat = text.str();
    // The command name (field 2) may hold blanks and parentheses: count the
    // fields after its closing one. The start time is field 22.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Reads fields 3 to 22 in turn, so afterwards `field` holds field 22. A line with fewer fields
    // gives nothing.
    for (int number = 3; number <= 22; ++number)
        if (!(fields >> field)) return std::nullopt;
    if (!all_digits(field)) return std::nullopt;
    return fmt::format("{}-{}", pid, field);
}

std::size_t remove_abandoned_private_dirs(const std::filesystem::path& base) {
    UniqueFd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base_fd) return 0;
    std::size_t removed = 0;
    for (const std::string& name : entry_names(base_fd.get())) {
        auto owner = owner_of(name);
        if (!owner) continue;
        struct stat info {};
        if (::fstatat(base_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        // The marks are equal only while the same process runs, with the same id and the same
        // start time. A process that is gone gives nothing, and a reused id gives another start
        // time; in both cases the folder is removed.
        if (process_start_mark(owner->pid) == owner->mark) continue;  // its process still runs
        if (remove_tree_at(base_fd.get(), name, 0)) ++removed;
    }
    return removed;
}

Result<PrivateTempDir> PrivateTempDir::create(std::string_view prefix, std::string_view code,
                                              std::string_view message, const std::filesystem::path& base) {
    std::string name(prefix);
    // Without a mark the name is "{prefix}-XXXXXX". owner_of does not parse that form, so the
    // sweep never removes such a folder.
    if (own_mark()) name += "-" + *own_mark();
    std::string pattern = (base / (name + "-XXXXXX")).string();
    // mkdtemp replaces the X's in `pattern` in place and creates the directory with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(
            with_detail(new_app_error(std::string(code), std::string(message)), std::strerror(errno)));
    return PrivateTempDir(std::filesystem::path(pattern));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateTempDir& PrivateTempDir::operator=(PrivateTempDir&& other) noexcept {
    if (this != &other) {
        // The folder this object held is removed before it takes over the other object's path.
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

PrivateTempDir::~PrivateTempDir() { remove(); }

// Removal errors are ignored. The path is cleared, so a second call, such as the destructor after
// a move, does nothing.
void PrivateTempDir::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

}  // namespace vexa
