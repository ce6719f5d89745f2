#pragma once

#include <optional>
#include <string>

#include "models/job_file_record.h"

namespace vexa {

// The identity of the regular file `name` in the open folder `folder` (or,
// with AT_FDCWD, of the file at the path `name`) as it is now: its device,
// inode, change time and size, its birth time where the file system reports
// one, and its handle where the file system gives one that names the file
// (not on FUSE, whose handles name a server's node for a path). Every part
// is read from one opened file, so they all name the same file. A final link
// is not followed; nothing for a missing file, a link, a folder or anything
// else.
std::optional<FileIdentity> regular_file_identity(int folder, const std::string& name);

}  // namespace vexa
