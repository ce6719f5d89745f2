/*
 * Makes a per-run copy of a cookie file. read_source loads the whole source into memory after
 * checking its type and size. copy_of then creates a private temporary folder and writes those
 * bytes to "cookies.txt" inside it. The copy lasts as long as the returned object, which owns the
 * folder.
 */
#include "infrastructure/engine/private_cookie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "infrastructure/fs/home_dir.h"
#include "infrastructure/fs/os_text.h"
#include "infrastructure/fs/write_all.h"
#include "infrastructure/process/unique_fd.h"

namespace vexa {
namespace {

// The whole source file, or nothing when it does not exist. Opened without
// waiting, so that a FIFO or a device answers at once and is then refused;
// only a regular file is read.
Result<std::optional<std::string>> read_source(const std::filesystem::path& source) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the fstat check below then
    // refuses it.
    UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // A missing source is not an error: the empty optional tells copy_of to create no file.
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(cookies_failed_error(source.string() + ": " + os_text(errno)));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(cookies_failed_error(os_text(errno)));
    if (!S_ISREG(info.st_mode)) return fail(cookies_failed_error(source.string() + ": not a regular file"));

    std::string bytes;
    std::array<char, 64 * 1024> chunk;
    while (true) {
        ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(cookies_failed_error(source.string() + ": " + os_text(errno)));
        }
        if (n == 0) break;
        // Checked before appending, so the buffer never grows past kMaxCookieFileBytes; a file of
        // exactly that size is accepted.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxCookieFileBytes)
            return fail(cookies_failed_error(source.string() + ": file too large"));
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace

AppError cookies_failed_error(std::string detail) {
    return with_detail(new_app_error("cookies_failed", "无法读取 Cookie 文件"), std::move(detail));
}

Result<PrivateCookieFile> PrivateCookieFile::copy_of(const std::filesystem::path& source) {
    // When expand_home returns nothing, the source path is used as given.
    auto bytes = read_source(expand_home(source).value_or(source));
    if (!bytes) return fail(bytes.error());
    auto directory = PrivateTempDir::create("vexa-cookies", "cookies_failed", "无法读取 Cookie 文件");
    if (!directory) return fail(directory.error());
    PrivateCookieFile copy(std::move(*directory));
    // The source did not exist, so the returned path names no file.
    if (!*bytes) return copy;

    // O_EXCL and O_NOFOLLOW refuse any file or link already at the path. Mode 0600 keeps the copy
    // readable by its owner only.
    UniqueFd out(::open(copy.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return fail(cookies_failed_error(os_text(errno)));
    // On a failed write, returning the error destroys `copy`, and its folder is removed together
    // with the partial file.
    if (auto written = write_all(out.get(), **bytes); !written)
        return fail(cookies_failed_error(written.error().message()));
    return copy;
}

}  // namespace vexa
