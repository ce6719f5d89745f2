#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "models/app_error.h"

namespace vexa {

// One time range of the `sections` option, in whole seconds.
struct SectionRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const SectionRange&) const = default;
};

// "90", "1:30" and "00:01:30" are 90 seconds: one to three ":"-separated
// fields of ASCII digits, every field after the first below 60. Nothing for
// any other text.
std::optional<double> parse_section_time(std::string_view text);

// The ranges of a `sections` text ("*start-end" pieces joined by ","; the
// "*" is optional). Blank text gives no range. A bad text fails with
// `invalid_sections` and the message that names what is wrong.
Result<std::vector<SectionRange>> parse_sections(std::string_view text);

}  // namespace vexa
