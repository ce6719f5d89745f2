#include "services/reveal/reveal_target.h"

#include <sys/stat.h>

#include "models/text.h"

namespace vexa {

Result<RevealKind> reveal_target(const std::string& path) {
    struct stat info {};
    // No file has a NUL in its name; stat would look at the text before it.
    if (path.empty() || has_nul(path) || ::stat(path.c_str(), &info) != 0)
        return fail(new_app_error("path_missing", "文件或目录不存在"));
    return S_ISREG(info.st_mode) ? RevealKind::file : RevealKind::folder;
}

}  // namespace vexa
