/*
 * Opens a folder and asks /proc/self/fd where the descriptor really points. Any difference from
 * the given path, as with a link on it, gives back an empty descriptor.
 */
#include "services/jobs/real_folder.h"

#include <string>
#include <system_error>

namespace vexa {

namespace fs = std::filesystem;

UniqueFd open_real_folder(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fd;
    std::error_code error;
    auto opened = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd.get()), error);
    if (error || opened != dir) return UniqueFd();
    return fd;
}

}  // namespace vexa
