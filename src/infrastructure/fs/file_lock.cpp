/*
 * Takes an exclusive flock on a file so that only one process holds it at a time. acquire tries
 * once and keeps the open descriptor, which holds the lock while the object lives; acquire_within
 * calls acquire in a loop until the lock is free or the wait runs out.
 */
#include "infrastructure/fs/file_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace vexa {
namespace {

constexpr const char* kHeldElsewhere = "another instance of Vexa GUI is running";

}  // namespace

tl::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return tl::unexpected(std::string(std::strerror(errno)) + ": " + path.string());
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return tl::unexpected(std::string(kHeldElsewhere));
        return tl::unexpected(std::string(std::strerror(errno)) + ": " + path.string());
    }
    return FileLock(std::move(fd));
}

tl::expected<FileLock, std::string> FileLock::acquire_within(const std::filesystem::path& path,
                                                             std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        auto lock = acquire(path);
        // Only the held-elsewhere text is retried, so it must match kHeldElsewhere exactly; a
        // lock, or an open or other flock failure, is returned as is.
        if (lock || lock.error() != kHeldElsewhere) return lock;
        if (Clock::now() >= deadline)
            return tl::unexpected(fmt::format("{} (it still held {} after {} ms)", kHeldElsewhere,
                                              path.string(), wait.count()));
        // Polls every 50 ms, so a 1000 ms wait makes about 21 tries before the timeout message.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace vexa
