#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "infrastructure/engine/preset.h"
#include "infrastructure/engine/sections.h"

namespace vexa {
namespace {

TEST(PresetTest, NormalisesNamesAndKeepsRealFormatIds) {
    struct Case {
        std::string preset;
        std::optional<std::string> stored;  // nothing: refused
    };
    const Case cases[] = {
        {"best", "best"},
        {"audio", "audio"},
        {"mp4-720", "mp4-720"},
        {"mp4-1080", "mp4-1080"},
        {"Audio", "best"},
        {" audio", "best"},
        {"", "best"},
        {"whatever", "best"},
        {"custom:22", "custom:22"},
        {"custom:137+140", "custom:137+140"},
        {"custom:video=60000+audio_eng=128000", "custom:video=60000+audio_eng=128000"},
        {"custom:hls-1080p", "custom:hls-1080p"},
        {"custom:" + std::string(64, 'a'), "custom:" + std::string(64, 'a')},
        {"custom:", std::nullopt},
        {"custom:137+", std::nullopt},
        {"custom:a+b+c", std::nullopt},
        {"custom:-f", std::nullopt},
        {"custom:" + std::string(65, 'a'), std::nullopt},
        {"custom:bv*", std::nullopt},
        {"custom:137/best", std::nullopt},
        {"custom:22,18", std::nullopt},
        {"custom:best[height<=720]", std::nullopt},
        {"custom:(22)", std::nullopt},
        {"custom:22?", std::nullopt},
        {"custom:a b", std::nullopt},
    };
    for (const auto& c : cases) {
        auto stored = normalize_preset(c.preset);
        if (c.stored) {
            ASSERT_TRUE(stored) << c.preset;
            EXPECT_EQ(*stored, *c.stored) << c.preset;
        } else {
            ASSERT_FALSE(stored) << c.preset;
            EXPECT_EQ(stored.error().code, "invalid_preset");
            EXPECT_TRUE(stored.error().detail) << c.preset;
        }
    }
    EXPECT_EQ(parse_custom_preset("custom:137+140"), (CustomPreset{"137", "140"}));
    EXPECT_EQ(parse_custom_preset("custom:22"), (CustomPreset{"22", std::nullopt}));
}

TEST(SectionsTest, ReadsTimesAndChecksRanges) {
    struct TimeCase {
        const char* text;
        std::optional<double> seconds;
    };
    const TimeCase times[] = {{"90", 90}, {"1:30", 90}, {"00:01:30", 90}, {"1:00:00", 3600}, {"100:00", 6000},
                              {" 5 ", 5}, {"1:60", {}}, {"1:2:3:4", {}},  {"1.5", {}},       {"-1", {}},
                              {"a", {}},  {"", {}},     {"1::2", {}},     {"+1", {}}};
    for (const auto& t : times) EXPECT_EQ(parse_section_time(t.text), t.seconds) << t.text;

    const std::string format = "片段格式应为 *开始-结束，例如 *00:01:00-00:02:00";
    const std::string time = "时间格式不正确，请使用秒数或 HH:MM:SS，例如 90 或 00:01:30";
    const std::string order = "片段的开始时间必须早于结束时间";
    const std::string length = "片段范围过长，请精简后再试";
    struct RangeCase {
        std::string sections;
        std::optional<std::string> message;  // nothing: accepted
    };
    const RangeCase ranges[] = {
        {"", {}},
        {"   ", {}},
        {"*00:01:00-00:02:00", {}},
        {"00:01:00-00:02:00", {}},
        {"60-120", {}},
        {"*1-2 , *3-4", {}},
        {"*2-1", order},
        {"*1-1", order},
        {"*1:60-2:00", time},
        {"*1.5-3", time},
        {"*a-3", time},
        {"*-3", time},
        {"*1-", time},
        {"*12", format},
        {"*1-2,", format},
    };
    for (const auto& r : ranges) {
        auto checked = parse_sections(r.sections);
        if (!r.message) {
            EXPECT_TRUE(checked) << r.sections << ": " << checked.error().message;
        } else {
            ASSERT_FALSE(checked) << r.sections;
            EXPECT_EQ(checked.error().code, "invalid_sections");
            EXPECT_EQ(checked.error().message, *r.message) << r.sections;
        }
    }
    // Pad the last range's end with leading zeros to reach the length exactly.
    std::string padded = "*1-" + std::string(256 - 4, '0') + "2";
    ASSERT_EQ(padded.size(), 256u);
    EXPECT_TRUE(parse_sections(padded));
    auto too_long = parse_sections(padded + "0");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message, length);
}

}  // namespace
}  // namespace vexa
