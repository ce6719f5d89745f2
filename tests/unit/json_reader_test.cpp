#include <string>

#include <gtest/gtest.h>

#include "models/json_reader.h"

namespace vexa {
namespace {

using Json = nlohmann::ordered_json;

TEST(JsonReaderTest, ParseAcceptsWhiteSpaceAroundOneValue) {
    auto parsed = parse_json(" \n{\"a\": [1, 2.5, \"中\"]}\t ");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ((*parsed)["a"][2], "中");
}

TEST(JsonReaderTest, ParseRejectsWithoutThrowing) {
    for (const char* text : {"", "{", "{} x", "{}{}", "[1,]", "nul", "{\"a\":1,}", "'a'"}) {
        auto parsed = parse_json(text);
        EXPECT_FALSE(parsed) << "accepted: " << text;
        if (!parsed) {
            EXPECT_FALSE(parsed.error().empty());
        }
    }
}

TEST(JsonReaderTest, ParseRejectsARepeatedKeyAtAnyDepth) {
    EXPECT_EQ(parse_json(R"({"a":1,"a":2})").error(), "duplicate field `a`");
    EXPECT_EQ(parse_json(R"({"x":{"b":1,"b":1}})").error(), "duplicate field `b`");
    EXPECT_EQ(parse_json(R"([{"c":1},{"c":1,"d":[{"c":2,"c":3}]}])").error(), "duplicate field `c`");
    // The same key in sibling objects is no repetition.
    EXPECT_TRUE(parse_json(R"({"a":{"k":1},"b":{"k":2},"c":[{"k":3},{"k":4}]})"));
}

TEST(JsonReaderTest, DescribesFoundValuesInTheErrorWording) {
    struct Case {
        Json value;
        const char* description;
    };
    const Case cases[] = {
        {nullptr, "null"},
        {true, "boolean `true`"},
        {false, "boolean `false`"},
        {5, "integer `5`"},
        {-5, "integer `-5`"},
        {1.5, "floating point `1.5`"},
        {12.0, "floating point `12.0`"},
        {"abc", "string \"abc\""},
        {"a\"b\n", "string \"a\\\"b\\n\""},
        {Json::object(), "map"},
        {Json::array(), "sequence"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_json_value(c.value), c.description);
}

TEST(JsonReaderTest, ScalarReadersReportTheExpectedType) {
    EXPECT_EQ(read_bool(Json("yes")).error(), "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(read_string(Json(nullptr)).error(), "invalid type: null, expected a string");
    EXPECT_EQ(read_string(Json(7)).error(), "invalid type: integer `7`, expected a string");
    EXPECT_EQ(read_f64(Json(true)).error(), "invalid type: boolean `true`, expected f64");
    EXPECT_EQ(*read_f64(Json(12)), 12.0);
    EXPECT_EQ(*read_f64(Json(-3)), -3.0);
    EXPECT_FALSE(read_u64(Json(-1)));
    EXPECT_FALSE(read_u64(Json(1.5)));
    EXPECT_EQ(*read_optional_string(Json(nullptr)), std::nullopt);
    EXPECT_EQ(missing_field_error("url"), "missing field `url`");
}

}  // namespace
}  // namespace vexa
