#pragma once

namespace vexa {

// Keeps glibc's allocator from handing large blocks back to the kernel after
// every use. A list of 10,000 jobs is written on a database thread into a
// multi-megabyte answer text; with the default, adaptive thresholds the
// thread's heap grew for it and was trimmed again on every call, and the page
// faults cost four times the work itself. Also caps the number of arenas
// that threads share. Call once, first thing in the program, before any
// thread starts.
void tune_allocator();

}  // namespace vexa
