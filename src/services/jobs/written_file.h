#pragma once

#include <optional>
#include <string>

#include "models/job_file_record.h"

namespace vexa {

// Where a file named by yt-dlp lies for real: its folder with every link
// resolved, and its name. Nothing for a relative path or a folder that cannot
// be resolved.
std::optional<std::string> real_location(const std::string& path);

// A finished file as the job records it: its real location and, when it is a
// regular file, its identity.
std::optional<RecordedFile> record_written_file(const std::string& path);

// The identity of the regular file at `path` as it is now; nothing for a
// missing file, a link or anything else.
std::optional<FileIdentity> identity_of(const std::string& path);

// Whether a recorded file is still where it was written, the same regular
// file (device and inode; a record without identity: any regular file). For
// the end of the run that wrote it, moments later: whether a file is still
// the one a job holds, later on, is asked with the whole identity.
bool still_written(const RecordedFile& file);

}  // namespace vexa
