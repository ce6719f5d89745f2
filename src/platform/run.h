#pragma once

namespace vexa {

// The program: builds the application context and the shell, runs the event
// loop on the main thread and ends the process with its exit code.
[[noreturn]] void run();

}  // namespace vexa
