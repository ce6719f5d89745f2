/*
 * Turns a yt-dlp version text into the set of command-line features that engine understands.
 * parse_engine_version reads a fixed "YYYY.MM.DD" prefix through take_number and take_dot, each of
 * which consumes from the front of the same view only on success. engine_features then compares
 * that date with each feature's first release, and an absent or unreadable version keeps every
 * feature on.
 */
#include "infrastructure/engine/engine_features.h"

#include <charconv>

namespace vexa {
namespace {

// The first release that understands each feature; the defaulted <=> compares year, then month,
// then day, so 2024.04.09 itself already counts as supporting it.
constexpr EngineVersion kProgressDeltaSince{2024, 4, 9};
constexpr EngineVersion kImpersonateSince{2024, 4, 9};
constexpr EngineVersion kJsRuntimesSince{2025, 11, 12};
constexpr EngineVersion kSocks5hSince{2023, 11, 16};

// Reads exactly `digits` ASCII digits from the front of `text`.
std::optional<int> take_number(std::string_view& text, std::size_t digits) {
    if (text.size() < digits) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    text.remove_prefix(digits);
    return value;
}

bool take_dot(std::string_view& text) {
    if (text.empty() || text.front() != '.') return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

std::optional<EngineVersion> parse_engine_version(std::string_view text) {
    auto year = take_number(text, 4);
    if (!year || !take_dot(text)) return std::nullopt;
    auto month = take_number(text, 2);
    if (!month || !take_dot(text)) return std::nullopt;
    auto day = take_number(text, 2);
    if (!day) return std::nullopt;
    // The date must end here or continue with a further part.
    if (!text.empty() && text.front() != '.') return std::nullopt;
    // Each field is checked alone, so a day up to 31 passes in any month; the year is only
    // required to be four digits.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    return EngineVersion{*year, *month, *day};
}

EngineFeatures engine_features(std::optional<std::string_view> version_text) {
    std::optional<EngineVersion> version;
    if (version_text) version = parse_engine_version(*version_text);
    // A default EngineFeatures has every flag true.
    if (!version) return EngineFeatures{};
    return EngineFeatures{
        .progress_delta = *version >= kProgressDeltaSince,
        .impersonate = *version >= kImpersonateSince,
        .js_runtimes = *version >= kJsRuntimesSince,
        .socks5h = *version >= kSocks5hSince,
    };
}

}  // namespace vexa
