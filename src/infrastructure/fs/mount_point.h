#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// The kernel's table of this process's mounts: where each is mounted, the
// type of its file system, its device and, for an overlay, the folders it
// lays over one another. Reading it never touches a mounted file system.
class MountTable {
  public:
    struct Mount {
        std::string point;
        std::string type;
        std::string device;               // "major:minor": the same for every bind of one file system
        std::vector<std::string> layers;  // an overlay's lower, upper and work folders
    };

    // This process's table; one with only "/" when it cannot be read.
    static MountTable of_this_process();

    // From the text of a mountinfo table (one mount per line, the device in
    // the third field, the mount point in the fifth, the file system type and
    // its options after the " - " separator, with blanks, commas and
    // backslashes written as octal escapes).
    static MountTable parse(std::string_view mountinfo);

    // The mount point under which `path` (absolute, in normal form) lies:
    // the longest mount point that is `path` or one of its parents. Links in
    // `path` are not followed. "/" when no other mount point matches.
    std::string mount_point_of(const std::string& path) const;

    // The mounts a look at `path` (absolute, in normal form) passes through,
    // outermost first: "/" and every mount point that is `path` or one of its
    // parents; before an overlay, the mounts of the folders it lays over one
    // another. Each mount once.
    std::vector<std::string> chain_of(const std::string& path) const;

    // Whether paths on the mount at `point` (a mount point of this table) may
    // be looked at without a time limit: every mount of its chain is the root
    // file system or a local disk or memory file system. Network and FUSE
    // file systems, every type not known to be local, a mount inside one of
    // them and an overlay of folders on one of them may stop answering.
    bool answers_at_once(const std::string& point) const;

    // The mounts of `chain` (chain_of a path) whose own file system may stop
    // answering (not the root, nor of a local type), in the same order.
    std::vector<std::string> remote_in(const std::vector<std::string>& chain) const;

    // The mount whose answers a look at `path` (absolute, in normal form)
    // waits for: the innermost mount on its way (chain_of) that may stop
    // answering; empty when every one of them answers at once. A mount
    // inside a remote one, or an overlay of folders on it, is held by it.
    std::string held_by(const std::string& path) const;

    // The device of the mount at `point`; empty when it is not a mount point.
    std::string device_of(const std::string& point) const;

  private:
    // Mounts over one another at one point: the last one is seen.
    const Mount* mount_at(const std::string& point) const;
    bool is_local(const std::string& point) const;
    void add_chain(const std::string& path, std::vector<std::string>& chain, int depth) const;

    std::vector<Mount> mounts_;
};

// MountTable::of_this_process().mount_point_of(path).
std::string mount_point_of(const std::string& path);

// MountTable::parse(mountinfo).mount_point_of(path).
std::string mount_point_in(std::string_view mountinfo, const std::string& path);

// Whether `path` is `place` or lies under it (both in normal form).
bool path_is_under(std::string_view path, std::string_view place);

}  // namespace vexa
