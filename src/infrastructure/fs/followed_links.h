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
    // When the walk stopped before a component whose look waits for a mount
    // that may stop answering: that mount (MountTable::held_by), whose turn
    // the walk needs to go on (follow_links_within). Empty when the walk
    // ended, or stopped at a component that is missing, cannot be read or
    // may not be looked at.
    std::string waits_for;
    // The path as given, in normal form, and the links followed so far:
    // what a walk that goes on needs to tell that its links loop.
    std::string given;
    std::size_t hops = 0;

    // Whether rest holds a "..": the path may lead anywhere beyond `reached`.
    bool climbs_unwalked() const;

    // reached and rest joined; in normal form unless climbs_unwalked().
    std::string path() const;
};

// Where `path` (absolute) leads, its links followed one component at a time
// (absolute or relative targets, links to links), as far as its components
// may be looked at: while each lies on a mount that answers at once
// (MountTable::held_by is empty) and `may_look` allows it. The walk stops at
// the first component that enters a mount that may stop answering (saying
// which in waits_for), that `may_look` refuses, that does not exist or
// cannot be read. A component on such a mount is never looked at. A path
// whose links loop (more than kMostLinkHops) is reached as given, in normal
// form. Looks at the file system: call it where a look may wait.
FollowedPath follow_links(const std::string& path, const MountTable& mounts,
                          const std::function<bool(const std::string&)>& may_look);

// Goes on with a walk that stopped before a mount (`stopped.waits_for`
// not empty), for a caller that holds a turn on that mount: components
// whose looks wait for it (on it, on a mount inside it, on an overlay of
// its folders) are looked at too. The walk stops again before a component
// whose look waits for another mount that may stop answering, as
// follow_links does. Looks at that mount: call it only within its turn.
FollowedPath follow_links_within(const FollowedPath& stopped, const MountTable& mounts,
                                 const std::function<bool(const std::string&)>& may_look);

// The part of `path` (absolute) that a walk of it surely passes through
// without looking at the file system: its components up to the first "..",
// in normal form.
std::string lexical_prefix(const std::string& path);

}  // namespace vexa
