#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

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

    static ToolEnvironment from_process(std::optional<std::filesystem::path> tools_dir);
};

// True for a regular file (after symlinks) that the process may execute.
bool is_executable_file(const std::filesystem::path& path);

}  // namespace vexa
