#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/tools/tool_environment.h"

namespace vexa {

// What a tool's version command gave.
struct ToolVersionAnswer {
    // The first non-empty line of its standard output, trimmed of Unicode
    // white space. Nothing when the tool could not start, exited with a code
    // other than 0 or printed no such line (standard error is ignored).
    std::optional<std::string> version;
    // It gave no answer in time: it ran past the time limit, its start gave
    // no answer (start_unanswered), or the caller asked it to stop. Its
    // process group has been killed.
    bool unanswered = false;
    // Its start gave no answer within the start limit (the file or its
    // interpreter on a mount that does not answer): what the user is told,
    // naming the file.
    std::optional<std::string> start_unanswered;
};

// Runs a tool's version command. Without `time_limit` it is waited for until
// it ends, or until `stop` is asked. Like every child, it ends with this
// program whatever it is doing then.
ToolVersionAnswer ask_tool_version(const std::filesystem::path& executable,
                                   const std::vector<std::string>& args,
                                   std::optional<std::chrono::milliseconds> time_limit,
                                   std::stop_token stop = {});

// The version alone: nothing also when the command ran past `time_limit`.
std::optional<std::string> query_tool_version(
    const std::filesystem::path& executable, const std::vector<std::string>& args,
    std::chrono::milliseconds time_limit = kDefaultVersionTimeLimit);

// The first line of `output` that is not empty once trimmed, decoded with
// U+FFFD for ill-formed UTF-8.
std::optional<std::string> first_non_empty_line(std::string_view output);

}  // namespace vexa
