#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

namespace vexa {

class BlockingShare;
class Runtime;

// How long the mounts a silent call's path passes through are given to
// answer a look of their own (a statfs of their root) before the call's
// limit: the looks begin this long before it, so the answer at the limit
// names the mount that does not answer. A mount that answers slowly, but
// within this, is not blamed.
inline std::chrono::milliseconds mount_probe_window(std::chrono::milliseconds limit) { return limit / 2; }

namespace path_call_detail {

struct PathCall;

// The one place where a call on a user's path is judged, from the moment it
// is asked until its work ends, whether its caller still waits or not. Only
// the call's own silence counts (CallSilence): the limit runs while its
// thread is at work on the file system and no call it makes there is
// answered. Waiting for its turn behind the program's other calls on its
// place, which answer, is slowness and counts for nothing; a caller that
// waits there hears that its path did not answer only once it has waited the
// limit and its place has become known not to answer (by another call's
// silence). A call that waits for a thread of its share for the whole limit
// blames no place. A call silent past the limit blames the first mount along
// its path that did not answer a look of its own (begun before the limit, so
// that the answer names it), else its path, and that place is known not to
// answer until the call is answered again or ends.
asio::awaitable<void> judge(std::shared_ptr<PathCall> call, Runtime& runtime, BlockingShare& share,
                            std::string path, std::chrono::milliseconds limit);

}  // namespace path_call_detail
}  // namespace vexa
