#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "infrastructure/fs/mount_point.h"

namespace vexa {

// Links followed in one path before it is taken to loop (as the kernel's ELOOP).
inline constexpr std::size_t kMostLinkHops = 40;

// Where `path` (absolute) leads, its links followed one component at a time
// (absolute or relative targets, links to links), as far as its components
// may be looked at: while each lies on a mount that answers at once
// (MountTable::answers_at_once) and `may_look` allows it. The walk stops at
// the first component that enters another mount, that `may_look` refuses,
// that does not exist or cannot be read; the rest of the path follows
// unchanged, in normal form. A component on another mount is never looked
// at, so the walk answers even when that mount hangs. A path whose links
// loop (more than kMostLinkHops) is returned in normal form, unfollowed.
std::string follow_links(const std::string& path, const MountTable& mounts,
                         const std::function<bool(const std::string&)>& may_look);

}  // namespace vexa
