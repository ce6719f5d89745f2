#include "infrastructure/runtime/allocator_tuning.h"

#include <malloc.h>

namespace vexa {
namespace {

// The largest mapping threshold glibc accepts on 64-bit; blocks below it come
// from the heap and are reused.
constexpr int kMapThreshold = 32 * 1024 * 1024;
// Free memory at the top of a heap is returned beyond this.
constexpr int kTrimThreshold = 64 * 1024 * 1024;
// The program keeps about a hundred threads (the runtime's workers, the
// blocking shares, the database's connections, GTK's and WebKit's), nearly
// all of them waiting. By default glibc gives threads up to eight arenas per
// core, each holding the free memory of whatever last ran on it; four shared
// arenas hold the same work in little more than half the memory, and the
// waiting threads seldom contend for them.
constexpr int kArenas = 4;

}  // namespace

void tune_allocator() {
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    ::mallopt(M_ARENA_MAX, kArenas);
}

}  // namespace vexa
