#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/app_error.h"

namespace vexa {

// A preset chosen by exact streams: "custom:" and one format id, or a video
// and an audio format id joined by "+".
struct CustomPreset {
    std::string video;
    std::optional<std::string> audio;

    bool operator==(const CustomPreset&) const = default;
};

// 1 to 64 bytes; the first an ASCII letter or digit, the others any visible
// ASCII character except the format-selector operators + / , [ ] ( ) * ?.
// Real ids use more than letters and digits (a DASH id such as "video=60000").
bool is_valid_format_id(std::string_view id);

// The custom preset in `preset`, or nothing when it is not a valid one.
std::optional<CustomPreset> parse_custom_preset(std::string_view preset);

// The preset to store: a valid custom preset and "audio", "mp4-720",
// "mp4-1080" stay as they are, any other name becomes "best". A text that
// begins with "custom:" but does not hold valid format ids is refused
// (`invalid_preset`) instead of being downloaded as something else.
Result<std::string> normalize_preset(std::string_view preset);

}  // namespace vexa
