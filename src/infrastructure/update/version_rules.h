#pragma once

#include <string_view>

namespace vexa {

// True only when both parse (surrounding white space removed) and the
// candidate ranks strictly above the running version.
bool is_newer_version(std::string_view candidate, std::string_view running);

// True when the minimum is a version and the running version ranks below it;
// a blank or unparsable minimum sets no limit.
bool is_below_min_supported(std::string_view running, std::string_view minimum);

// A version text that can name a directory under `updates`: 1 to 64 bytes of
// ASCII letters, digits, "+", "-" and ".", and neither "." nor "..".
bool is_safe_version(std::string_view text);

}  // namespace vexa
