/*
 * Checks that parse_engine_version reads only a leading year.month.day date with two-digit month
 * and day and a valid month, and that engine_features turns that date into flags for options
 * switched on from some release onward. Texts with no readable date, and a missing version, get
 * the default EngineFeatures, as for a current engine.
 */
#include "infrastructure/engine/engine_features.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

TEST(EngineVersion, ReadsTheReleaseDateOfAVersionText) {
    struct Case {
        const char* text;
        std::optional<EngineVersion> expected;
    };
    // An optional fourth dotted piece is dropped. An unpadded month, a suffix, a prefix or month
    // 13 refuses the whole text.
    const Case cases[] = {
        {"2023.03.04", EngineVersion{2023, 3, 4}},
        {"2025.11.12.232843", EngineVersion{2025, 11, 12}},
        {"2024.04.09", EngineVersion{2024, 4, 9}},
        {"2023.3.4", std::nullopt},
        {"2023.03.04-dev", std::nullopt},
        {"v2023.03.04", std::nullopt},
        {"2023.13.01", std::nullopt},
        {"", std::nullopt},
        {"unknown", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_engine_version(c.text), c.expected) << c.text;
}

TEST(EngineFeatures, FollowTheReleaseThatIntroducedEachOption) {
    struct Case {
        std::optional<std::string_view> version;
        EngineFeatures expected;
    };
    // Neighbouring dates pin the thresholds: progress_delta and impersonate start at 2024.04.09
    // (2024.04.08 lacks them), and js_runtimes at 2025.11.12. A fourth piece such as 999999 never
    // moves a release past its day.
    const Case cases[] = {
        // Debian 12's engine knows none of them.
        {"2023.03.04",
         {.progress_delta = false, .impersonate = false, .js_runtimes = false, .socks5h = false}},
        {"2023.11.16",
         {.progress_delta = false, .impersonate = false, .js_runtimes = false, .socks5h = true}},
        {"2024.04.08",
         {.progress_delta = false, .impersonate = false, .js_runtimes = false, .socks5h = true}},
        {"2024.04.09", {.progress_delta = true, .impersonate = true, .js_runtimes = false, .socks5h = true}},
        {"2025.11.11.999999",
         {.progress_delta = true, .impersonate = true, .js_runtimes = false, .socks5h = true}},
        {"2025.11.12", {.progress_delta = true, .impersonate = true, .js_runtimes = true, .socks5h = true}},
        {"2026.01.31.010203",
         {.progress_delta = true, .impersonate = true, .js_runtimes = true, .socks5h = true}},
        // No date: taken for a current engine.
        {"master@abcdef", EngineFeatures{}},
        {std::nullopt, EngineFeatures{}},
    };
    // Undated cases compare against a default-constructed EngineFeatures, so current-engine
    // behaviour rests on that struct's default field values.
    for (const auto& c : cases)
        EXPECT_EQ(engine_features(c.version), c.expected) << (c.version ? *c.version : "(none)");
}

}  // namespace
}  // namespace vexa
