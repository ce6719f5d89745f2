/*
 * Creates directories only their owner can enter and narrows the modes of existing directories and
 * files, reporting any failure as a PathError that carries the error and the path.
 * ensure_private_directory walks up from the target to collect the missing levels, creates them
 * top-down at 0700, and then hands the target to tighten. tighten_private_file uses the same
 * tighten at 0600. tighten changes only paths of the expected kind that belong to the effective
 * user.
 */
#include "infrastructure/fs/private_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vexa {
namespace {

namespace fs = std::filesystem;

tl::unexpected<PathError> os_failure(int error, const fs::path& path) {
    return tl::unexpected(PathError{std::error_code(error, std::generic_category()), path});
}

// chmod to `mode` when `path` (followed through links) is ours and its
// permission bits allow more than `mode`.
tl::expected<void, PathError> tighten(const fs::path& path, mode_t mode, bool want_directory) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return os_failure(errno, path);
    }
    if (want_directory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return {};
    if (info.st_uid != ::geteuid()) return {};
    // Example: mode 0755 checked against 0700 leaves 0055, so chmod runs; 0700 or 0600 leaves zero
    // and nothing changes.
    if ((info.st_mode & 07777 & ~mode) == 0) return {};
    if (::chmod(path.c_str(), mode) != 0) return os_failure(errno, path);
    return {};
}

}  // namespace

std::string PathError::text() const { return code.message() + ": " + path.string(); }

tl::expected<void, PathError> ensure_private_directory(const fs::path& dir) {
    std::vector<fs::path> missing;
    // The walk stops at the first level that exists; a level whose status cannot be read counts as
    // missing.
    for (fs::path level = dir; !level.empty(); level = level.parent_path()) {
        std::error_code ec;
        if (fs::exists(fs::status(level, ec))) break;
        missing.push_back(level);
        // The root is its own parent, so the walk ends there.
        if (level == level.parent_path()) break;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (::mkdir(level->c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;  // made meanwhile by someone else
            return os_failure(errno, *level);
        }
        // mkdir's mode passes through the umask; set the exact mode.
        if (::chmod(level->c_str(), 0700) != 0) return os_failure(errno, *level);
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return os_failure(ENOTDIR, dir);
    return tighten(dir, 0700, true);
}

tl::expected<void, PathError> tighten_private_file(const fs::path& file) {
    return tighten(file, 0600, false);
}

}  // namespace vexa
