/*
 * Loops write(2) until the whole view is written, retrying after EINTR and treating a write of
 * zero bytes as EIO.
 */
#include "infrastructure/fs/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace vexa {

tl::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(std::error_code(errno, std::system_category()));
        }
        // Without this check, a zero return would loop forever without progress.
        if (written == 0) return tl::unexpected(std::make_error_code(std::errc::io_error));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace vexa
