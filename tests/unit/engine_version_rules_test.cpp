#include "infrastructure/engine/engine_version_rules.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

TEST(EngineVersionRules, ComparesReleaseTagsPieceByPiece) {
    struct Case {
        const char* latest;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"2025.01.15.232711", "2025.01.15", true},   // nightly fourth piece
        {"2024.12.06", "2024.12.06.232647", false},  // missing piece counts as 0
        {"v2024.12.06", "2024.12.06", false},        // leading v dropped
        {"vv2024.12.07", "2024.12.06", true},
        {"V2024.12.07", "2024.12.06", false},  // capital V is no prefix: the piece reads 0
        {"2024.12.06", "2024.12.6", false},    // 06 and 6 are equal
        {"2025.1.1-rc", "2025.1.0", false},    // "1-rc" is no number
        {"2025.+2.0", "2025.1.0", true},       // one leading plus allowed
        {"2025.++2.0", "2025.1.0", false},
        {"2023.03.04", "2024.01.01", false},
        {"18446744073709551616", "1", false},  // beyond 64 bits reads 0
        {"", "", false},
        {"1", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_engine_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

TEST(EngineVersionRules, AcceptsOnlyPlainReleaseTags) {
    struct Case {
        std::string tag;
        bool valid;
    };
    const Case cases[] = {
        {"2025.01.15", true},
        {"v2025.01.15-nightly_1", true},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {"2025/01", false},
        {"2025 01", false},
        {"2025+1", false},
        {"版本", false},
        {"a%2e", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_release_tag(c.tag), c.valid) << c.tag;
}

}  // namespace
}  // namespace vexa
