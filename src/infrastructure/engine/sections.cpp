/*
 * Parses the user's section ranges for partial downloads. parse_section_time reads a time written
 * as plain seconds or as up to three colon-separated fields. parse_sections splits a comma list of
 * "start-end" pieces, each with an optional leading '*', into whole-second ranges. It fails with
 * `invalid_sections` at the first bad piece. An empty or blank input gives no ranges.
 */
#include "infrastructure/engine/sections.h"

#include <cmath>
#include <limits>
#include <string>

#include "models/text.h"

namespace vexa {
namespace {

constexpr std::size_t kMaxSectionsBytes = 256;

AppError invalid_sections(const char* message) { return new_app_error("invalid_sections", message); }

std::optional<std::uint64_t> read_digits(std::string_view field) {
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        // Stops before value * 10 + 9 could exceed the uint64 range.
        if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<double> parse_section_time(std::string_view text) {
    std::string trimmed = trim_unicode_space(replace_invalid_utf8(text));
    if (trimmed.empty()) return std::nullopt;
    double total = 0;
    std::size_t fields = 0;
    std::string_view rest = trimmed;
    while (true) {
        auto colon = rest.find(':');
        auto value = read_digits(rest.substr(0, colon));
        if (!value || ++fields > 3) return std::nullopt;
        // Only the first field may be 60 or more. "90" and "1:30" both give 90, "100:00" gives
        // 6000, "1:90" is refused, and so is a fourth field such as "1:00:00:00". An empty field,
        // as in "1::30", fails in read_digits.
        if (fields > 1 && *value >= 60) return std::nullopt;
        total = total * 60 + static_cast<double>(*value);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return total;
}

Result<std::vector<SectionRange>> parse_sections(std::string_view text) {
    std::string trimmed = trim_unicode_space(replace_invalid_utf8(text));
    std::vector<SectionRange> ranges;
    if (trimmed.empty()) return ranges;
    // The limit applies to the trimmed text and is counted in bytes.
    if (trimmed.size() > kMaxSectionsBytes) return fail(invalid_sections("片段范围过长，请精简后再试"));

    std::string_view rest = trimmed;
    while (true) {
        auto comma = rest.find(',');
        std::string piece = trim_unicode_space(rest.substr(0, comma));
        std::string_view range = piece;
        if (range.starts_with('*')) range.remove_prefix(1);
        // The split is at the first '-', so in "1-2-3" the end "2-3" fails to parse. An empty
        // piece, as in "1-2,,3-4" or with a trailing comma, fails here.
        auto dash = range.find('-');
        if (dash == std::string_view::npos)
            return fail(invalid_sections("片段格式应为 *开始-结束，例如 *00:01:00-00:02:00"));
        auto start = parse_section_time(range.substr(0, dash));
        auto end = parse_section_time(range.substr(dash + 1));
        if (!start || !end)
            return fail(invalid_sections("时间格式不正确，请使用秒数或 HH:MM:SS，例如 90 或 00:01:30"));
        // Equal start and end times are refused.
        if (!(*start < *end)) return fail(invalid_sections("片段的开始时间必须早于结束时间"));
        // Both times are whole numbers of seconds, so the casts lose nothing.
        ranges.push_back({static_cast<std::uint64_t>(*start), static_cast<std::uint64_t>(*end)});
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return ranges;
}

}  // namespace vexa
