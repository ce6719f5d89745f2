#pragma once

#include "lib/command_request.h"

namespace vexa {

class AppHandle;

// The one handler of every page request. Runs the six synchronous commands at
// once on the calling (main) thread and starts each of the others as a task
// on the runtime. Returns false, leaving the request unanswered, for a name
// that is not one of the 27 commands.
bool dispatch_command(AppHandle& app, CommandRequest request);

}  // namespace vexa
