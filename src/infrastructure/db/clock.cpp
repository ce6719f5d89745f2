/*
 * Floors the system clock to whole milliseconds, so a reading before the epoch stays negative
 * until it is clamped to zero.
 */
#include "infrastructure/db/clock.h"

#include <chrono>

namespace vexa {

std::int64_t now_millis() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(since_epoch).count();
    return millis > 0 ? static_cast<std::int64_t>(millis) : 0;
}

}  // namespace vexa
