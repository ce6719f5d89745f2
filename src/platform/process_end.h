#pragma once

namespace vexa {

// Ends the process at once with `code`, after flushing standard error: no
// destructors, no functions registered with atexit, no waiting for threads
// (jobs still running are marked interrupted at the next start). A sanitizer
// build looks for leaked memory first, as it otherwise would at exit.
[[noreturn]] void end_process(int code);

}  // namespace vexa
