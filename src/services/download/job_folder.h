#pragma once

#include <chrono>
#include <string>

#include "infrastructure/process/unique_fd.h"
#include "infrastructure/runtime/path_stall.h"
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

// Fails with `invalid_output_dir` "下载目录不可用" and the system's answer,
// or as check_room_for_names() for the path or where it lies; a refused
// folder leaves nothing made.
Result<JobFolder> open_job_folder(const std::string& path);

// The job's folder `path` gave no answer in time, or lies on a place known
// not to answer (`stall`): `invalid_output_dir` "下载目录不可用", with which
// path, for how long, and which mount does not answer.
AppError job_folder_unanswered(const std::string& path, const PathStall& stall);

// yt-dlp's start could not get into the job's folder `path` within the start
// limit: `invalid_output_dir` "下载目录不可用", saying so.
AppError job_folder_not_entered(const std::string& path, std::chrono::milliseconds limit);

// Whether a file of any name the system allows (NAME_MAX bytes) has a whole
// path under `folder` that the system takes (shorter than PATH_MAX): the
// program reads a download's files, partial files and sidecars by their
// whole paths, and a file it cannot read it can neither record nor tell
// apart from another video's. Fails with `invalid_output_dir`
// "下载目录路径过长，请换一个较短的目录". Looks at the text only.
Result<void> check_room_for_names(const std::string& folder);

}  // namespace vexa
