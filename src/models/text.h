#pragma once

#include <string>
#include <string_view>

namespace vexa {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Copies `text`, replacing every ill-formed UTF-8 sequence with U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// Removes Unicode White_Space characters at both ends. `text` must be valid UTF-8.
std::string trim_unicode_space(std::string_view text);

}  // namespace vexa
