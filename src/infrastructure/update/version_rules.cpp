/*
 * Decides whether a release version is newer than the running one, whether the running version is
 * below a release's minimum, and whether a version text can name a folder. The first two trim both
 * texts and use the strict Semantic Versioning parser, so any text that does not parse makes them
 * false.
 */
#include "infrastructure/update/version_rules.h"

#include <string>

#include "infrastructure/update/semver.h"
#include "models/text.h"

namespace vexa {

bool is_newer_version(std::string_view candidate, std::string_view running) {
    auto a = parse_semver(trim_unicode_space(candidate));
    auto b = parse_semver(trim_unicode_space(running));
    return a && b && compare_precedence(*a, *b) > 0;
}

bool is_below_min_supported(std::string_view running, std::string_view minimum) {
    std::string min_text = trim_unicode_space(minimum);
    // A blank minimum sets no limit before any parsing is tried.
    if (min_text.empty()) return false;
    auto run = parse_semver(trim_unicode_space(running));
    auto min = parse_semver(min_text);
    return run && min && compare_precedence(*run, *min) < 0;
}

bool is_safe_version(std::string_view text) {
    // "." and ".." would name the `updates` folder itself or its parent, not a version folder.
    if (text.empty() || text.size() > 64 || text == "." || text == "..") return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

}  // namespace vexa
