#include "infrastructure/fs/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace vexa {

tl::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return tl::unexpected(std::string(std::strerror(errno)) + ": " + path.string());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return tl::unexpected(std::string("another instance of Vexa GUI is running"));
        return tl::unexpected(std::string(std::strerror(errno)) + ": " + path.string());
    }
    return FileLock(std::move(fd));
}

}  // namespace vexa
