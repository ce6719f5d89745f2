#include "infrastructure/tools/tool_environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vexa {
namespace {

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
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

bool is_executable_file(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // access() rather than the mode bits: root passes read checks on any
    // file, but may execute only files that carry an execute bit.
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace vexa
