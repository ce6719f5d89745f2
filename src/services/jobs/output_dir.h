#pragma once

#include <string>
#include <string_view>

#include "models/app_error.h"

namespace vexa {

// The folder a job downloads into, as stored: trimmed, a leading "~/" (or a
// lone "~") expanded to the home folder, in normal form without a trailing
// "/". yt-dlp would expand "~" itself and resolve a relative folder against
// its own working directory, so a folder that is still not absolute is
// refused. Fails with `invalid_output_dir`; nothing is created here.
Result<std::string> resolve_output_dir(std::string_view text);

// Creates the folder and its missing parents, or nothing when it cannot be
// made (make_folders); an existing folder is fine. Fails with
// `invalid_output_dir` "下载目录不可用" and the system's text.
Result<void> ensure_output_dir(const std::string& folder);

}  // namespace vexa
