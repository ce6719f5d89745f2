/*
 * Creates a directory chain from the top down: it walks up to the first level that exists,
 * gathering the missing ones, then makes each with mode 0700.
 */
#include "lib/data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vexa {

tl::expected<void, std::string> create_private_directory(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> missing;
    for (auto level = dir; !level.empty(); level = level.parent_path()) {
        std::error_code ec;
        if (std::filesystem::exists(level, ec)) break;
        missing.push_back(level);
        if (level == level.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST passes, so a level made meanwhile by another process is not an error; the
        // is_directory check below still refuses a file in that place.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return tl::unexpected(std::string(std::strerror(errno)) + ": " + it->string());
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return tl::unexpected(std::string(std::strerror(ENOTDIR)) + ": " + dir.string());
    return {};
}

}  // namespace vexa
