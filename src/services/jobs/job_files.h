#pragma once

#include <optional>
#include <string>

#include "models/job.h"
#include "models/job_file_record.h"

namespace vexa {

// Where a file named by yt-dlp lies for real: its folder with every link
// resolved, and its name. Nothing for a relative path or a folder that cannot
// be resolved.
std::optional<std::string> real_location(const std::string& path);

// A finished file as the job records it: its real location and, when it is a
// regular file, its identity.
std::optional<RecordedFile> record_written_file(const std::string& path);

// Whether a recorded file is still where it was written, a regular file with
// the identity it had then (a record without identity: any regular file).
bool still_written(const RecordedFile& file);

// Deletes what the job wrote: each recorded finished file that is still the
// file it wrote, and the partial files (".part", ".ytdl", fragments) of every
// file it downloaded into, wherever they lie. Only regular files go: never a
// link, a folder, or a file at a location that now passes through a link.
// A job recorded before jobs kept their files has only its `outputPath`,
// which is deleted when it is a regular file inside the job's own folder.
// Failures are ignored.
void delete_job_files(const Job& job);

}  // namespace vexa
