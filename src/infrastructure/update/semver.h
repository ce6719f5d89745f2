#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// A version in the strict Semantic Versioning 2.0.0 syntax: no leading "v",
// no missing component, no leading zeros, no surrounding white space.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::string build;
};

std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: <0, 0 or >0. Build metadata is ignored.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace vexa
