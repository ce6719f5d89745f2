#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "infrastructure/tools/tool_file_look.h"

namespace vexa {

inline constexpr std::chrono::milliseconds kDefaultVersionTimeLimit = std::chrono::seconds(30);

// Everything the tool search reads, gathered in one place so that a caller
// (or a test) can supply it. from_process() reads the process's part afresh
// on every call; nothing is cached. The tools folder is the caller's: the
// program's own is "bin" in its application data folder.
struct ToolEnvironment {
    std::optional<std::filesystem::path> tools_dir;       // "app-data"
    std::optional<std::filesystem::path> executable_dir;  // "app-dir"
    std::optional<std::string> path_variable;             // PATH
    std::optional<std::string> engine_override;           // VEXA_YTDLP
    std::optional<std::string> ffmpeg_override;           // VEXA_FFMPEG
    // How long one version command may run before it counts as not
    // answering; nothing: as long as it takes.
    std::optional<std::chrono::milliseconds> version_time_limit = kDefaultVersionTimeLimit;
    // Ends the version command that runs, and the search, at once.
    std::stop_token stop;
    // How each file the search may run is looked at. By default on the
    // calling thread, as long as it takes; the program's own search looks as
    // at any of the user's paths, within a limit (guarded_tool_looker).
    ToolFileLooker look = look_at_tool_file;

    static ToolEnvironment from_process(std::optional<std::filesystem::path> tools_dir);
};

}  // namespace vexa
