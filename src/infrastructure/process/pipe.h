#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "infrastructure/process/process_error.h"
#include "infrastructure/process/unique_fd.h"
#include "models/app_error.h"

namespace vexa {

// Both ends of a new pipe, closed on exec; a child gets the end it needs
// by an explicit dup.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

inline Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_process_error(kSpawnFailed, errno));
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace vexa
