#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "infrastructure/update/update_records.h"
#include "models/app_error.h"

namespace vexa {

// The installer of `version` and its partial download, inside its folder
// under `updates`.
std::filesystem::path installer_path(const std::filesystem::path& dir, std::string_view version);
std::filesystem::path partial_installer_path(const std::filesystem::path& dir, std::string_view version);

// Bytes read and the lower-case hexadecimal SHA-256 of the file, or the
// operating system's text.
tl::expected<std::pair<std::uint64_t, std::string>, std::string> sha256_file(
    const std::filesystem::path& path);

// The whole file is read, then its size and digest compared with the asset.
Result<void> verify_installer(const std::filesystem::path& path, const UpdateAsset& asset);

// Keeps the two highest versions with a finished installer and every version
// in `keep` (the one just downloaded, the one on offer); deletes the rest of
// the finished ones. Never fails.
void prune_update_dirs(const std::filesystem::path& updates, const std::vector<std::string>& keep);

}  // namespace vexa
