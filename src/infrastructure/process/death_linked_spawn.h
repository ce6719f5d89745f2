#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

#include "infrastructure/process/process_launch.h"
#include "infrastructure/process/unique_fd.h"
#include "models/app_error.h"

namespace vexa {

struct SpawnedChild {
    pid_t pid = -1;
    UniqueFd stdout_read;
    UniqueFd stderr_read;
};

// Starts `launch` like spawn_process does (stdin from /dev/null, a process
// group of its own, default signals, no inherited descriptors) and ends the
// child's whole process group with SIGKILL once this program is gone.
//
// The group is led by vexa-child-guard, found beside the running program: it
// starts `launch` in its group, ends the group when this program dies and
// otherwise ends as `launch` ended, so `pid` (the guard's) can be waited for
// and killed as the child's own. Without the guard the child itself is
// started and only it is tied to this program.
//
// The parent-death signal follows the thread that started the child, so every
// such child is started by one spawning thread that lives as long as the
// program. The calling thread waits for that start, and then for the program
// to run (an exec from a mount that does not answer holds up its caller only).
Result<SpawnedChild> spawn_linked_to_parent(const ProcessLaunch& launch);

// Kills the whole process group of every guard this program started that is
// still its child, and answers how many. For the end of the program: its
// children go at once, even while some of its threads are slow to die and
// their parent-death signal has not come. Only children not yet reaped are
// seen, so no pid that was used again is ever hit.
std::size_t kill_guarded_children();

}  // namespace vexa
