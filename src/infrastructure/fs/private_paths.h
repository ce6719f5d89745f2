#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <tl/expected.hpp>

namespace vexa {

// Why a private path could not be made: the system's error and the path it concerns.
struct PathError {
    std::error_code code;
    std::filesystem::path path;

    // "<system text>: <path>"
    std::string text() const;
};

// Makes `dir` a directory only its owner can enter. Missing levels, parents
// included, are created with mode 0700. When `dir` already exists, belongs to
// this user and allows more than 0700, it is brought to 0700; a directory of
// another owner, and the parents that already existed, keep their modes.
tl::expected<void, PathError> ensure_private_directory(const std::filesystem::path& dir);

// Brings an existing regular file of this user to mode 0600 when it allows
// more. A missing file, or one of another owner, is left as it is.
tl::expected<void, PathError> tighten_private_file(const std::filesystem::path& file);

}  // namespace vexa
