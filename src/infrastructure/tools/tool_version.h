#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/tools/tool_environment.h"

namespace vexa {

// Runs a tool's version command and answers the first non-empty line of its
// standard output, trimmed of Unicode white space. Nothing when the tool
// cannot start, exits with a code other than 0, prints no such line, or runs
// past `time_limit` (its process group is then killed). Standard error is
// ignored.
std::optional<std::string> query_tool_version(
    const std::filesystem::path& executable, const std::vector<std::string>& args,
    std::chrono::milliseconds time_limit = kDefaultVersionTimeLimit);

// The first line of `output` that is not empty once trimmed, decoded with
// U+FFFD for ill-formed UTF-8.
std::optional<std::string> first_non_empty_line(std::string_view output);

}  // namespace vexa
