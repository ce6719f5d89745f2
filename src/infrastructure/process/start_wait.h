#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "infrastructure/process/death_linked_spawn.h"
#include "infrastructure/process/unique_fd.h"
#include "models/app_error.h"

namespace vexa {

// A child whose start is under way: `report` ends when its program runs.
struct StartedChild {
    SpawnedChild child;
    UniqueFd report;
    bool guarded = false;
    int folder = -1;  // the folder it enters before its exec (borrowed), or -1
};

// Waits for the start report of `started`: it ends once the program runs, or
// says why it could not start, after saying that the child is in its folder
// when it was given one. The wait ends once the start has waited `limit` in
// one call that was not answered (its processor time stood still), however
// long its answered calls took, or at once when a stop is asked of `stop`:
// the child is ended then (killed and reaped). A child
// that never got into its folder was held there (`folder_unanswered`), else
// by its program's file (`start_unanswered`).
Result<SpawnedChild> await_start(StartedChild started, const std::string& program,
                                 std::chrono::milliseconds limit, const std::stop_token& stop);

}  // namespace vexa
