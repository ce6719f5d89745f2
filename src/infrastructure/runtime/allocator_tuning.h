#pragma once

namespace vexa {

// Keeps glibc's allocator from handing large blocks back to the kernel after
// every use. A list of 10,000 jobs is read on a database thread into a few
// multi-megabyte blocks; with the default, adaptive thresholds each such block
// was mapped and unmapped per call, and the page faults cost five times the
// work itself. Call once, first thing in the program.
void tune_allocator();

}  // namespace vexa
