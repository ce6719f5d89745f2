#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "infrastructure/process/unique_fd.h"

namespace vexa {

// An exclusive advisory lock on a file, held for the lifetime of the object.
class FileLock {
  public:
    // Fails at once when another process holds the lock.
    static tl::expected<FileLock, std::string> acquire(const std::filesystem::path& path);

    // Like acquire, but while another process holds the lock, tries again
    // until `wait` has passed: a process that is ending lets go of it.
    static tl::expected<FileLock, std::string> acquire_within(const std::filesystem::path& path,
                                                              std::chrono::milliseconds wait);

  private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace vexa
