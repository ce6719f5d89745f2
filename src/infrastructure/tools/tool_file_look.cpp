#include "infrastructure/tools/tool_file_look.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vexa {

ToolFileLook look_at_tool_file(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ToolFileLook{};
    // access() rather than the mode bits: root passes read checks on any
    // file, but may execute only files that carry an execute bit.
    return ToolFileLook{.regular = true, .executable = ::access(path.c_str(), X_OK) == 0, .unanswered = {}};
}

}  // namespace vexa
