#pragma once

#include <string>

#include "infrastructure/process/unique_fd.h"
#include "models/app_error.h"

namespace vexa {

// The folder a download writes into, made when it is missing and held open:
// yt-dlp runs inside it, so that the folder is exactly the one chosen whatever
// its name (yt-dlp's "--windows-filenames" rewrites a "-P" folder's name as
// well, "a:b" into "a#b"). Blocks on the file system: call it on the blocking
// pool.
struct JobFolder {
    UniqueFd fd;
    std::string real;  // where it lies, every link resolved
};

// Fails with `invalid_output_dir` "下载目录不可用" and the system's answer.
Result<JobFolder> open_job_folder(const std::string& path);

}  // namespace vexa
