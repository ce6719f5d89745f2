#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <stop_token>

#include "infrastructure/process/process_launch.h"
#include "infrastructure/process/unique_fd.h"
#include "models/app_error.h"

namespace vexa {

struct SpawnedChild {
    pid_t pid = -1;
    UniqueFd stdout_read;
    UniqueFd stderr_read;
};

// Starts `launch` as spawn_process does (stdin from /dev/null, a process
// group of its own, default signals, no inherited descriptors) and waits for
// it to become its program.
//
// With `launch.die_with_parent`, the child's whole process group ends with
// SIGKILL once this program is gone. The group is led by vexa-child-guard,
// found beside the running program: it starts `launch` in its group, ends the
// group when this program dies and otherwise ends as `launch` ended, so `pid`
// (the guard's) can be waited for and killed as the child's own. The
// parent-death signal follows the thread that started the child, so every
// such child is started by one spawning thread that lives as long as the
// program.
//
// Starting a program reads its file and a script's interpreter, and enters
// its working folder, any of which may lie on a mount that does not answer.
// No such start ever holds the spawning thread: that thread only starts the
// guard (the program's own file) with our memory borrowed until its exec,
// and the guard enters the folder in a child of its own; without a guard or
// a link to this program, the child gets a copy of our memory and goes on to
// its folder and program on its own. The calling thread waits for the start,
// until it has waited `launch.start_limit` in one unanswered call, and a stop asked of `stop` ends the wait
// at once; either way the child is killed and reaped, and the answer is `folder_unanswered` (it never got
// into its folder), `start_unanswered` or `process_stopped`.
Result<SpawnedChild> spawn_child(const ProcessLaunch& launch, std::stop_token stop = {});

// Kills the whole process group of every guard this program started that is
// still its child, and answers how many. For the end of the program: its
// children go at once, even while some of its threads are slow to die and
// their parent-death signal has not come. Only children not yet reaped are
// seen, so no pid that was used again is ever hit.
std::size_t kill_guarded_children();

}  // namespace vexa
