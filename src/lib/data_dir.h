#pragma once

#include <filesystem>

#include <tl/expected.hpp>

#include "lib/file_lock.h"

namespace vexa {

// Creates `dir` with every missing parent; the levels created here get mode
// 0700, since the directory holds the database with the proxy settings.
tl::expected<void, std::string> create_private_directory(const std::filesystem::path& dir);

}  // namespace vexa
