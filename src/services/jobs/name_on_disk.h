#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "models/job_file_record.h"

namespace vexa {

// A sidecar found on disk, with its identity when it is a regular file.
struct SidecarOnDisk {
    std::string path;
    std::optional<FileIdentity> identity;
};

// What lies on disk under a name yt-dlp is about to write.
struct NameOnDisk {
    std::optional<FileIdentity> file;     // the finished file, when a regular file is there
    bool leftovers = false;               // partial or stream files of the name
    std::vector<SidecarOnDisk> sidecars;  // at most kMaxSidecars
    bool sidecars_beyond = false;         // more sidecars than that lie there

    static constexpr std::size_t kMaxSidecars = 1024;
};
NameOnDisk look_at_name(const std::string& path);

}  // namespace vexa
