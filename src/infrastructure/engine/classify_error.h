#pragma once

#include <cstdint>
#include <string_view>

#include "models/app_error.h"

namespace vexa {

inline constexpr std::size_t kErrorDetailLines = 12;
inline constexpr std::size_t kErrorDetailChars = 4000;

// Turns a failed yt-dlp run into an error the user can act on: the code and
// message name the cause found by fixed phrases in standard error; the detail
// holds its last 12 non-blank lines and the exit code, at most 4,000
// characters. Never fails.
AppError classify_engine_error(std::string_view stderr_text, std::int32_t exit_code);

}  // namespace vexa
