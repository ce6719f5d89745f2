#include "models/json_reader.h"

#include <gtest/gtest.h>

#include <string>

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

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonReaderTest, ParseRefusesNestingDeeperThanTheLimit) {
    const std::string too_deep = "nested deeper than 128 levels";
    EXPECT_TRUE(parse_json(nested_arrays(kMaxJsonDepth)));
    EXPECT_EQ(parse_json(nested_arrays(kMaxJsonDepth + 1)).error(), too_deep);
    // Far too deep for any recursion over the value: refused without building it.
    EXPECT_EQ(parse_json(nested_arrays(1'000'000)).error(), too_deep);
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += R"({"a":)";
    EXPECT_EQ(parse_json(objects + "1" + std::string(100'000, '}')).error(), too_deep);
    // A repeated key below the limit is still found.
    EXPECT_EQ(parse_json(R"({"a":1,"a":)" + nested_arrays(200) + "}").error(), "duplicate field `a`");
}

TEST(JsonReaderTest, PrunedParseKeepsTheRestAndTellsWhereTheDeepValueWas) {
    auto pruned = parse_json_pruned(R"({"x":1,"args":{"list":[0,{"deep":[[[9]]]}],"y":2},"z":3})", 5);
    ASSERT_TRUE(pruned) << pruned.error();
    EXPECT_EQ(pruned->value, Json::parse(R"({"x":1,"args":{"list":[0,{"deep":[]}],"y":2},"z":3})"));
    const JsonKeyPath where{"args", "list", std::nullopt, "deep", std::nullopt};
    EXPECT_EQ(pruned->too_deep_at, where);

    auto shallow = parse_json_pruned(R"({"a":[[1]],"b":{"c":2}})", 5);
    ASSERT_TRUE(shallow);
    EXPECT_FALSE(shallow->too_deep_at);
    EXPECT_EQ(shallow->value, Json::parse(R"({"a":[[1]],"b":{"c":2}})"));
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
