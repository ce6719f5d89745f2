#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vexa {

// What a look at a tool's file found.
struct ToolFileLook {
    bool regular = false;     // a regular file (after links)
    bool executable = false;  // ... that the process may execute
    // The path gave no answer in time: what the user is told, naming it.
    std::optional<std::string> unanswered;

    bool operator==(const ToolFileLook&) const = default;
};

// Looks at `path` on the calling thread, for as long as it takes.
ToolFileLook look_at_tool_file(const std::filesystem::path& path);

// How the tool search looks at a file it may run.
using ToolFileLooker = std::function<ToolFileLook(const std::filesystem::path&)>;

}  // namespace vexa
