#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "infrastructure/fs/mount_point.h"

namespace vexa {

// Links followed in one path before it is taken to loop (as the kernel's ELOOP).
inline constexpr std::size_t kMostLinkHops = 40;

// Where a path leads, as far as its links could be followed.
struct FollowedPath {
    // The path walked, its links followed, in normal form; when the walk
    // stopped, it ends with the component it stopped at.
    std::string reached;
    // The components not walked, as given: a ".." among them is not resolved,
    // for where it leads depends on links beyond the walk.
    std::string rest;

    // Whether rest holds a "..": the path may lead anywhere beyond `reached`.
    bool climbs_unwalked() const;

    // reached and rest joined; in normal form unless climbs_unwalked().
    std::string path() const;
};

// Where `path` (absolute) leads, its links followed one component at a time
// (absolute or relative targets, links to links), as far as its components
// may be looked at: while each lies on a mount that answers at once
// (MountTable::answers_at_once) and `may_look` allows it. The walk stops at
// the first component that enters another mount, that `may_look` refuses,
// that does not exist or cannot be read. A component on another mount is
// never looked at. A path whose links loop (more than kMostLinkHops) is
// reached as given, in normal form. Looks at the file system: call it where
// a look may wait.
FollowedPath follow_links(const std::string& path, const MountTable& mounts,
                          const std::function<bool(const std::string&)>& may_look);

// The part of `path` (absolute) that a walk of it surely passes through
// without looking at the file system: its components up to the first "..",
// in normal form.
std::string lexical_prefix(const std::string& path);

}  // namespace vexa
