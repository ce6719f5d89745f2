#include "infrastructure/runtime/allocator_tuning.h"

#include <malloc.h>

namespace vexa {
namespace {

// The largest mapping threshold glibc accepts on 64-bit; blocks below it come
// from the heap and are reused.
constexpr int kMapThreshold = 32 * 1024 * 1024;
// Free memory at the top of a heap is returned beyond this.
constexpr int kTrimThreshold = 64 * 1024 * 1024;

}  // namespace

void tune_allocator() {
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace vexa
