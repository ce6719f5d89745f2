/*
 * Parses and ranks Semantic Versioning texts. parse_semver peels off build metadata at the first
 * "+", then the pre-release at the first "-" of what is left, then reads exactly three numeric
 * core parts. The helpers split on dots and check the identifier characters and leading zeros.
 * compare_precedence ranks the core numbers first, then the pre-release identifiers one by one
 * with compare_identifier.
 */
#include "infrastructure/update/semver.h"

#include <charconv>

namespace vexa {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Rejects leading zeros ("01") and values too large for 64 bits, because from_chars reports out of
// range rather than wrapping.
std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Empty parts are kept so callers can refuse them: "1..2" gives three parts with an empty middle
// one, and "" gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        parts.push_back(
            s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    for (auto part : split_dots(s)) {
        if (part.empty()) return false;
        for (char c : part)
            if (!is_identifier_char(c)) return false;
        // Only pre-release identifiers pass true here; build identifiers such as "007" stay valid.
        if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part[0] == '0')
            return false;
    }
    return true;
}

int compare_identifier(std::string_view a, std::string_view b) {
    bool a_num = is_digits(a);
    bool b_num = is_digits(b);
    if (a_num && b_num) {
        // With no leading zeros allowed, a shorter digit string is the smaller number, so "9"
        // ranks below "10"; equal lengths compare as text.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        int c = a.compare(b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // A numeric identifier ranks below any identifier that has a letter or "-".
    if (a_num != b_num) return a_num ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    // The build is cut first, so in "1.0.0-a-b+c.1" the pre-release is "a-b" and the build is
    // "c.1"; a trailing "-" or "+" leaves one empty identifier and fails.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        if (!valid_identifiers(build, false)) return std::nullopt;
        version.build = std::string(build);
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        std::string_view pre = text.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return std::nullopt;
        for (auto part : split_dots(pre)) version.pre_release.emplace_back(part);
        text = text.substr(0, dash);
    }
    auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]);
    auto minor = parse_number(core[1]);
    auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A version without a pre-release ranks above one with it: 1.0.0 is above 1.0.0-rc.1.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        if (a.pre_release.empty() == b.pre_release.empty()) return 0;
        return a.pre_release.empty() ? 1 : -1;
    }
    std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i)
        if (int c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
    if (a.pre_release.size() == b.pre_release.size()) return 0;
    // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-a.1 is above
    // 1.0.0-a.
    return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace vexa
