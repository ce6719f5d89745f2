#pragma once

#include <string>
#include <vector>

#include "models/job_file_record.h"

namespace vexa {

// What yt-dlp leaves of an unfinished download into <name> in the open
// `folder`, or of a post-processing step on it: "<name>.part",
// "<name>.ytdl", "x.temp.mp4" beside "x.mp4", and the fragments found there.
// Names only: each may or may not be there.
std::vector<std::string> partial_names(int folder, const std::string& name);

// What yt-dlp left under the name at `path` (a real location) that is not
// its finished file: the partial files (".part", ".ytdl", fragments, the
// ".temp" file of a post-processing step) and, when `path` is a stream of a
// merge, the stream itself; each regular file with its identity. What a run
// records as its own when the gate let it write under that name.
std::vector<RecordedFile> partial_files_of(const std::string& path);

}  // namespace vexa
