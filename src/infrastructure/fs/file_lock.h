#pragma once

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

  private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace vexa
