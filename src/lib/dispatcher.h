#pragma once

#include "lib/command_request.h"
#include "lib/command_table.h"

namespace vexa {

class AppHandle;

// The one handler of every page request. Refuses arguments that are not a
// JSON object at once; runs the quick synchronous commands at once on the
// calling (main) thread and starts each of the others as a task on the
// runtime. Returns false, leaving the request unanswered, for a name that is
// not one of the 27 commands.
bool dispatch_command(AppHandle& app, CommandRequest request);

// Runs `entry` for `request` as dispatch_command does. Every request gets
// exactly one answer: a body that throws is answered with the dispatcher's
// text "command `name` failed: ..." and one line on standard error.
void run_command(AppHandle& app, const CommandEntry& entry, CommandRequest request);

}  // namespace vexa
