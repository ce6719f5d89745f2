#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "infrastructure/update/update_records.h"
#include "models/app_error.h"

namespace vexa {

// `updates` under the application data directory, created when missing.
// `data_dir` is the data directory as the application reports it; when it
// could not be found, this fails with `update_state_failed` saying so.
Result<std::filesystem::path> updates_dir(const Result<std::filesystem::path>& data_dir);

// `updates/<version>` for a version that passes is_safe_version; not created.
Result<std::filesystem::path> installer_dir(const Result<std::filesystem::path>& data_dir,
                                            std::string_view version);

// The target's name with its extension replaced by "tmp", in the same folder.
std::filesystem::path temp_sibling_path(const std::filesystem::path& target);

// Writes the temporary sibling, then renames it over the target in one step,
// so a reader sees the old file or the new one, never a part. Fails with
// `update_state_failed`; the temporary file is left on a failure.
Result<void> replace_state_file(const std::filesystem::path& target, std::string_view text);

// Whole Unix seconds of the system clock; 0 before 1970.
std::uint64_t unix_now_seconds();

// "state.json" for the current endpoint and channel; an unreadable file, or
// one written for another endpoint or channel, gives a fresh cache.
UpdateCache read_update_cache(const Result<std::filesystem::path>& data_dir);
// Failures are written to standard error and otherwise ignored.
void write_update_cache(const Result<std::filesystem::path>& data_dir, const UpdateCache& cache);

}  // namespace vexa
