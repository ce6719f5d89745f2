#include "models/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace vexa {
namespace {

using Json = nlohmann::ordered_json;

struct FloatCase {
    double value;
    const char* text;
};

TEST(JsonWriterTest, FloatsUseShortestTextWithTheNotationRules) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Plain decimals reach 9999999999999998.0, and 1e16 switches to exponent form. Below one,
    // 0.00001 and 0.0000125 stay plain while 9.9e-6 does not, so exponents start below 1e-5. Whole
    // values keep a trailing .0.
    const FloatCase cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {12.0, "12.0"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {99.5, "99.5"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {-2.5e20, "-2.5e20"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {1e-5, "0.00001"},
        {1.25e-5, "0.0000125"},
        {9.9e-6, "9.9e-6"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {std::nan(""), "null"},
        {kInfinity, "null"},
        {-kInfinity, "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_json(Json(c.value)), c.text) << "value " << c.value;
        EXPECT_EQ(format_json_double(c.value), c.text);
    }
}

TEST(JsonWriterTest, IntegersArePlainDecimal) {
    EXPECT_EQ(write_json(Json(std::int64_t{-42})), "-42");
    EXPECT_EQ(write_json(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(write_json(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(JsonWriterTest, EscapesOnlyQuoteBackslashAndControlCharacters) {
    struct Case {
        std::string input;
        std::string json;
    };
    // The slash and DEL are written as they are; only the quote, backslash and bytes below 0x20
    // get escapes.
    const Case cases[] = {
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x01\x1a\x1b\x1f", R"("\u0001\u001a\u001b\u001f")"},
        {"/", R"("/")"},
        {"\x7f", "\"\x7f\""},
        {"下载完成 ✓ 🎬", "\"下载完成 ✓ 🎬\""},
    };
    for (const auto& c : cases) EXPECT_EQ(write_json(Json(c.input)), c.json);

    // Every byte below 0x20, not only the listed ones, is escaped with a backslash right after the
    // opening quote.
    for (int c = 0; c < 0x20; ++c) {
        const std::string written = write_json(Json(std::string(1, static_cast<char>(c))));
        EXPECT_EQ(written.substr(0, 2), "\"\\") << "control character " << c << " must be escaped";
    }
}

TEST(JsonWriterTest, InvalidUtf8IsReplacedNotThrown) {
    struct Case {
        std::string input;
        std::string json;
    };
    // A truncated sequence becomes one replacement, while an overlong form and an encoded
    // surrogate give one per byte.
    const Case cases[] = {
        {"a\xff"
         "b",
         "\"a\uFFFDb\""},
        {"\xc3", "\"\uFFFD\""},                      // truncated two-byte sequence
        {"\xe4\xb8", "\"\uFFFD\""},                  // truncated three-byte sequence: one replacement
        {"\xc0\xaf", "\"\uFFFD\uFFFD\""},            // overlong form
        {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},  // UTF-16 surrogate
        {"\xe4\xb8\xad\xff\xe6\x96\x87", "\"中\uFFFD文\""},
    };
    for (const auto& c : cases) EXPECT_EQ(write_json(Json(c.input)), c.json);

    // Invalid bytes in a key are replaced as in a value.
    Json object = Json::object();
    object["k\xfe"] = "v";
    EXPECT_EQ(write_json(object), "{\"k\uFFFD\":\"v\"}");
}

TEST(JsonWriterTest, CompactWithKeysInInsertionOrder) {
    Json value = Json::object();
    value["zeta"] = 1;
    value["alpha"] = Json::array({true, false, nullptr});
    value["mid"] = Json::object({{"b", 2.0}, {"a", "x"}});
    // zeta stays before alpha and b before a, and 2.0 keeps its .0.
    EXPECT_EQ(write_json(value), R"({"zeta":1,"alpha":[true,false,null],"mid":{"b":2.0,"a":"x"}})");
    EXPECT_EQ(write_json(Json::object()), "{}");
    EXPECT_EQ(write_json(Json::array()), "[]");
}

}  // namespace
TEST(JsonWriterTest, AsciiFormEscapesEveryOtherCharacterAndReadsTheSame) {
    struct Case {
        std::string input;
        std::string ascii;
    };
    const Case cases[] = {
        {R"({"a":"plain \"text\" \\ \u0001","n":[1,2.5,null]})",
         R"({"a":"plain \"text\" \\ \u0001","n":[1,2.5,null]})"},
        {"\"下载\"", R"("\u4e0b\u8f7d")"},
        {"\"é ✓\"", R"("\u00e9 \u2713")"},
        {"\"🎬\"", R"("\ud83c\udfac")"},  // beyond U+FFFF: a surrogate pair
        {"{\"标题\":\"a中b\"}", R"({"\u6807\u9898":"a\u4e2db"})"},
        {"\"a\xff"
         "b\"",
         R"("a\ufffdb")"},
        {"\"\xe4\xb8\"", R"("\ufffd")"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string ascii = ascii_json(c.input);
        EXPECT_EQ(ascii, c.ascii);
        EXPECT_TRUE(std::all_of(ascii.begin(), ascii.end(),
                                [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
    }

    Json value = Json::object();
    value["title"] = "测试视频 🎬 — \"引号\" \\ \t";
    value["list"] = Json::array({"一", 2, 3.5, nullptr, true});
    value["键"] = "ü";
    // Parsing the ASCII form gives back the original value, so the escapes lose nothing.
    EXPECT_EQ(Json::parse(ascii_json(write_json(value))), value);
}

TEST(JsonWriterTest, AppendedPiecesMatchTheWholeWriter) {
    // Each append_* call writes one element onto out, so joined by hand they must equal the whole
    // array written at once.
    std::string out = "[";
    append_json_string(out, "a\"b\x01中");
    out += ',';
    append_json_integer(out, -42);
    out += ',';
    append_json_double(out, 754.5);
    out += ',';
    append_json(out, Json::object({{"k", nullptr}}));
    out += ']';
    EXPECT_EQ(out, write_json(Json::array({"a\"b\x01中", -42, 754.5, Json::object({{"k", nullptr}})})));
}

}  // namespace vexa
