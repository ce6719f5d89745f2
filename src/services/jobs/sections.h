#pragma once

#include <optional>
#include <string_view>

#include "models/app_error.h"

namespace vexa {

// Seconds, minutes:seconds or hours:minutes:seconds, each field ASCII digits
// and every field after the first below 60 ("90", "1:30", "00:01:30").
std::optional<double> parse_section_time(std::string_view text);

// Checks the `sections` option: nothing after trimming is fine; otherwise at
// most 256 bytes of ranges "[*]start-end" separated by ",", each start before
// its end. Fails with `invalid_sections`.
Result<void> check_sections(std::string_view sections);

}  // namespace vexa
