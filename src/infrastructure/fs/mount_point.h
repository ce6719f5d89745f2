#pragma once

#include <string>
#include <string_view>

namespace vexa {

// The mount point under which `path` (absolute, in normal form) lies, read
// from the kernel's table of this process's mounts without touching the path
// itself: the longest mount point that is `path` or one of its parents.
// Links in `path` are not followed. "/" when no other mount point matches or
// the table cannot be read.
std::string mount_point_of(const std::string& path);

// The same, from the text of a mountinfo table (one mount per line, the mount
// point in the fifth field, with blanks and backslashes written as octal
// escapes).
std::string mount_point_in(std::string_view mountinfo, const std::string& path);

// Whether `path` is `place` or lies under it (both in normal form).
bool path_is_under(std::string_view path, std::string_view place);

}  // namespace vexa
