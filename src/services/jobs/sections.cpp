/*
 * Validates the sections option. check_sections splits the trimmed text at commas, strips an
 * optional leading "*" from each range and splits it at the first "-". It reads both ends with
 * parse_section_time, which folds up to three colon-separated digit fields into seconds. The first
 * bad range ends the check with its own message.
 */
#include "services/jobs/sections.h"

#include <cstdint>
#include <string>

#include "models/text.h"

namespace vexa {
namespace {

constexpr std::size_t kMaxSectionBytes = 256;

AppError sections_error(const char* message) { return new_app_error("invalid_sections", message); }

// One field of digits; nothing for anything else or a value too large to be a time.
std::optional<std::uint64_t> read_field(std::string_view field) {
    if (field.empty()) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t significant = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        // Leading zeros are not counted: "0000000000000000090" passes, while a value with 16
        // significant digits is refused.
        if (value != 0 || c != '0') ++significant;
        if (significant > 15) return std::nullopt;  // far beyond any media, and exact as a double
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<double> parse_section_time(std::string_view text) {
    std::string trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return std::nullopt;
    std::string_view rest = trimmed;
    double total = 0;
    for (int field_index = 0;; ++field_index) {
        // Example: "1:02:03" gives 1, then 1*60+2 = 62, then 62*60+3 = 3723 seconds. A fourth
        // field returns nothing, and so does "1:60", because a later field must be below 60.
        if (field_index == 3) return std::nullopt;
        auto colon = rest.find(':');
        auto value = read_field(rest.substr(0, colon));
        if (!value || (field_index > 0 && *value >= 60)) return std::nullopt;
        total = total * 60 + static_cast<double>(*value);
        if (colon == std::string_view::npos) return total;
        rest = rest.substr(colon + 1);
    }
}

Result<void> check_sections(std::string_view sections) {
    std::string trimmed = trim_unicode_space(sections);
    if (trimmed.empty()) return {};
    if (trimmed.size() > kMaxSectionBytes) return fail(sections_error("片段范围过长，请精简后再试"));
    std::string_view rest = trimmed;
    for (;;) {
        auto comma = rest.find(',');
        std::string range = trim_unicode_space(rest.substr(0, comma));
        std::string_view piece = range;
        if (piece.starts_with('*')) piece.remove_prefix(1);
        auto dash = piece.find('-');
        if (dash == std::string_view::npos) {
            return fail(sections_error("片段格式应为 *开始-结束，例如 *00:01:00-00:02:00"));
        }
        auto start = parse_section_time(piece.substr(0, dash));
        auto end = parse_section_time(piece.substr(dash + 1));
        if (!start || !end) return fail(sections_error("时间格式不正确，请使用秒数或 HH:MM:SS，例如 90 或 00:01:30"));
        // Equal ends, as in "10-10", are refused as well as reversed ones.
        if (*start >= *end) return fail(sections_error("片段的开始时间必须早于结束时间"));
        if (comma == std::string_view::npos) return {};
        rest = rest.substr(comma + 1);
    }
}

}  // namespace vexa
