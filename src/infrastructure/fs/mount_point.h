#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// The kernel's table of this process's mounts: where each is mounted and the
// type of its file system. Reading it never touches a mounted file system.
class MountTable {
  public:
    struct Mount {
        std::string point;
        std::string type;
    };

    // This process's table; one with only "/" when it cannot be read.
    static MountTable of_this_process();

    // From the text of a mountinfo table (one mount per line, the mount point
    // in the fifth field, the file system type after the " - " separator,
    // with blanks and backslashes written as octal escapes).
    static MountTable parse(std::string_view mountinfo);

    // The mount point under which `path` (absolute, in normal form) lies:
    // the longest mount point that is `path` or one of its parents. Links in
    // `path` are not followed. "/" when no other mount point matches.
    std::string mount_point_of(const std::string& path) const;

    // Whether paths on the mount at `point` (a mount point of this table) may
    // be looked at without a time limit: the root file system and local disk
    // or memory file systems. Network and FUSE file systems, and every type
    // not known to be local, may stop answering.
    bool answers_at_once(const std::string& point) const;

  private:
    // Mounts over one another at one point: the last one is seen.
    const Mount* mount_at(const std::string& point) const;

    std::vector<Mount> mounts_;
};

// MountTable::of_this_process().mount_point_of(path).
std::string mount_point_of(const std::string& path);

// MountTable::parse(mountinfo).mount_point_of(path).
std::string mount_point_in(std::string_view mountinfo, const std::string& path);

// Whether `path` is `place` or lies under it (both in normal form).
bool path_is_under(std::string_view path, std::string_view place);

}  // namespace vexa
