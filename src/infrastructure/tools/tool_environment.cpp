/*
 * Fills a ToolEnvironment from the running process: the caller's tools folder, the executable's
 * folder through the /proc/self/exe link, PATH and the two override variables; the time limit,
 * stop token and look keep their defaults.
 */
#include "infrastructure/tools/tool_environment.h"

#include <cstdlib>

namespace vexa {
namespace {

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives nothing, while one set but empty gives an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> running_executable_dir() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path()) return std::nullopt;
    return executable.parent_path();
}

}  // namespace

ToolEnvironment ToolEnvironment::from_process(std::optional<std::filesystem::path> tools_dir) {
    ToolEnvironment environment;
    environment.tools_dir = std::move(tools_dir);
    environment.executable_dir = running_executable_dir();
    environment.path_variable = environment_variable("PATH");
    environment.engine_override = environment_variable("VEXA_YTDLP");
    environment.ffmpeg_override = environment_variable("VEXA_FFMPEG");
    return environment;
}

}  // namespace vexa
