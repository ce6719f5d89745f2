#pragma once

#include <cstdint>

namespace vexa {

// Wall-clock Unix milliseconds, rounded down; 0 when the clock reads before 1970.
std::int64_t now_millis();

}  // namespace vexa
