/*
 * Tests the JSON reading helpers. parse_json reads one value with surrounding white space and
 * reports failure as error text instead of throwing. It refuses repeated keys, nesting beyond
 * kMaxJsonDepth and, in strict mode, lone UTF-16 surrogates. parse_json_pruned empties values
 * below a given depth, reports the key path to the first one cut and stops past a value limit.
 * describe_json_value and the read_* helpers give the type-error wording.
 */
#include "models/json_reader.h"

#include <fmt/format.h>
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
    // Each text is empty, unfinished, followed by a second value or trailing text, or has a
    // trailing comma, a cut-off literal or single quotes.
    for (const char* text : {"", "{", "{} x", "{}{}", "[1,]", "nul", "{\"a\":1,}", "'a'"}) {
        auto parsed = parse_json(text);
        EXPECT_FALSE(parsed) << "accepted: " << text;
        if (!parsed) {
            // A refusal always carries a non-empty message.
            EXPECT_FALSE(parsed.error().empty());
        }
    }
}

TEST(JsonReaderTest, ParseRejectsARepeatedKeyAtAnyDepth) {
    // The third case finds the repeat inside an array in the second element of an outer array.
    EXPECT_EQ(parse_json(R"({"a":1,"a":2})").error(), "duplicate field `a`");
    EXPECT_EQ(parse_json(R"({"x":{"b":1,"b":1}})").error(), "duplicate field `b`");
    EXPECT_EQ(parse_json(R"([{"c":1},{"c":1,"d":[{"c":2,"c":3}]}])").error(), "duplicate field `c`");
    // The same key in sibling objects is no repetition.
    EXPECT_TRUE(parse_json(R"({"a":{"k":1},"b":{"k":2},"c":[{"k":3},{"k":4}]})"));
}

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonReaderTest, ParseRefusesNestingDeeperThanTheLimit) {
    const std::string too_deep = "nested deeper than 128 levels";
    // Exactly kMaxJsonDepth levels is still read; one more is refused.
    EXPECT_TRUE(parse_json(nested_arrays(kMaxJsonDepth)));
    EXPECT_EQ(parse_json(nested_arrays(kMaxJsonDepth + 1)).error(), too_deep);
    // Far too deep for any recursion over the value: refused without building it.
    EXPECT_EQ(parse_json(nested_arrays(1'000'000)).error(), too_deep);
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += R"({"a":)";
    // 100000 nested objects hit the same limit, so objects and arrays count alike toward depth.
    EXPECT_EQ(parse_json(objects + "1" + std::string(100'000, '}')).error(), too_deep);
    // A repeated key below the limit is still found.
    EXPECT_EQ(parse_json(R"({"a":1,"a":)" + nested_arrays(200) + "}").error(), "duplicate field `a`");
}

TEST(JsonReaderTest, PrunedParseKeepsTheRestAndTellsWhereTheDeepValueWas) {
    // At depth 5 the top object is level 1, args 2, list 3, the object inside it 4 and deep's
    // array 5. That array is kept but emptied, because its inner arrays would be level 6.
    auto pruned = parse_json_pruned(R"({"x":1,"args":{"list":[0,{"deep":[[[9]]]}],"y":2},"z":3})", 5);
    ASSERT_TRUE(pruned) << pruned.error();
    EXPECT_EQ(pruned->value, Json::parse(R"({"x":1,"args":{"list":[0,{"deep":[]}],"y":2},"z":3})"));
    // Array steps appear as nullopt rather than an index, and the path ends at the element cut
    // from inside deep.
    const JsonKeyPath where{"args", "list", std::nullopt, "deep", std::nullopt};
    EXPECT_EQ(pruned->too_deep_at, where);

    // [[1]] under a reaches only level 3, so nothing is cut and too_deep_at stays empty.
    auto shallow = parse_json_pruned(R"({"a":[[1]],"b":{"c":2}})", 5);
    ASSERT_TRUE(shallow);
    EXPECT_FALSE(shallow->too_deep_at);
    EXPECT_EQ(shallow->value, Json::parse(R"({"a":[[1]],"b":{"c":2}})"));
}

TEST(JsonReaderTest, ReadsHalfASurrogatePairAsTheReplacementCharacter) {
    struct Case {
        const char* name;
        const char* text;          // the JSON string's body
        const char* replaced;      // read with LoneSurrogates::replace
        bool refused_when_strict;  // read with LoneSurrogates::refuse
    };
    const Case cases[] = {
        {"lone high", R"(a\ud800b)", "a\uFFFDb", true},
        {"lone low", R"(a\udc00b)", "a\uFFFDb", true},
        {"reversed pair", R"(\udc00\ud800)", "\uFFFD\uFFFD", true},
        {"valid pair", R"(\ud83d\ude00)", "\U0001F600", false},
        {"valid pair in capitals", R"(\uD83D\uDE00)", "\U0001F600", false},
        {"high at the end of the string", R"(Ctrl+Alt+\ud800)", "Ctrl+Alt+\uFFFD", true},
        {"two highs, then a low", R"(\ud800\ud83d\ude00)", "\uFFFD\U0001F600", true},
        {"high before another escape", R"(\ud800\u0041\n)", "\uFFFDA\n", true},
        {"an escaped backslash before u", R"(\\ud800)", "\\ud800", false},
        {"no escape at all", "plain 中文", "plain 中文", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each body is read both as an object value and as an array element.
        const std::string text = std::string(R"({"title":")") + c.text + R"(","k":[")" + c.text + R"("]})";
        auto read = parse_json(text);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ((*read)["title"], c.replaced);
        EXPECT_EQ((*read)["k"][0], c.replaced);
        // Strict mode refuses exactly the cases whose lenient reading gained a replacement
        // character.
        EXPECT_EQ(!parse_json(text, LoneSurrogates::refuse), c.refused_when_strict);
    }
    // A key of its own, and what stays unreadable.
    auto key = parse_json(R"({"\udfff":1})");
    ASSERT_TRUE(key) << key.error();
    // A lone surrogate in a key is replaced as in a value.
    EXPECT_EQ(key->begin().key(), "\uFFFD");
    EXPECT_FALSE(parse_json(R"(["\ud800)"));
    EXPECT_FALSE(parse_json(R"(["\ud8"])"));
    // Two different lone surrogates become the same key once replaced, so they collide as a
    // duplicate.
    EXPECT_EQ(parse_json(R"({"\ud800":1,"\udbff":2})").error(), "duplicate field `\uFFFD`");
}

TEST(JsonReaderTest, ValuesBeyondTheLimitsEndTheRead) {
    // Each key holds an array of one number: two values, and the object one.
    auto keys = [](std::size_t count) {
        std::string text = "{";
        for (std::size_t i = 0; i < count; ++i) text += fmt::format("{}\"k{}\":[{}]", i ? "," : "", i, i);
        return text + "}";
    };
    struct Case {
        const char* name;
        std::string text;
        std::size_t max_depth;
        std::size_t max_values;
        std::string error;  // empty: read
    };
    // The value count includes values the depth limit empties: an object with 10 nested arrays is
    // 11 values, failing at 10 though depth 3 cuts most of them. A repeated key or syntax error
    // reached before the limit is reported instead.
    const Case cases[] = {
        {"at the limit", keys(500), kMaxJsonDepth, 1001, ""},
        {"one value more", keys(500), kMaxJsonDepth, 1000, "more than 1000 values"},
        {"many more", keys(100'000), kMaxJsonDepth, 1000, "more than 1000 values"},
        {"scalars count", "[1,2,3]", kMaxJsonDepth, 3, "more than 3 values"},
        {"values left out count", R"({"a":)" + nested_arrays(10) + "}", 3, 10, "more than 10 values"},
        {"left out, within the limit", R"({"a":)" + nested_arrays(10) + "}", 3, 11, ""},
        {"a repeated key first", R"({"a":1,"a":2,"b":3})", kMaxJsonDepth, 3, "duplicate field `a`"},
        {"a syntax error first", R"({"a":1,})", kMaxJsonDepth, 2, "[json.exception.parse_error.101]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = parse_json_pruned(c.text, c.max_depth, c.max_values);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error();
            // A pruned value differs from a full parse, so only unpruned reads are compared.
            if (!read->too_deep_at) {
                EXPECT_EQ(read->value, Json::parse(c.text));
            }
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().substr(0, c.error.size()), c.error);
        }
    }
    // [1,2] is three values, the array and two numbers, exactly at the limit.
    EXPECT_EQ(parse_json_pruned("[1,2]", kMaxJsonDepth, 3)->value, Json::array({1, 2}));
}

TEST(JsonReaderTest, ReadsAHundredThousandKeysInTheirOrder) {
    std::string text = "{";
    // Keys run from 100000 down to 1, so key 1 comes last with value 99999; insertion order is
    // kept, not sorted.
    for (int i = 0; i < 100'000; ++i) text += fmt::format("{}\"{}\":{}", i ? "," : "", 100'000 - i, i);
    auto read = parse_json(text + "}");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 100'000u);
    EXPECT_EQ(read->begin().key(), "100000");
    EXPECT_EQ(read->find("1")->get<int>(), 99'999);
    // A key repeated after 100000 others is still caught.
    EXPECT_EQ(parse_json(text + R"(,"50000":0})").error(), "duplicate field `50000`");
}

TEST(JsonReaderTest, DescribesFoundValuesInTheErrorWording) {
    struct Case {
        Json value;
        const char* description;
    };
    // Whole floats keep .0 so they read as floating point, and strings are shown quoted with JSON
    // escapes.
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
    // Both a negative integer and a fraction are refused as u64.
    EXPECT_FALSE(read_u64(Json(-1)));
    EXPECT_FALSE(read_u64(Json(1.5)));
    EXPECT_EQ(*read_optional_string(Json(nullptr)), std::nullopt);
    EXPECT_EQ(missing_field_error("url"), "missing field `url`");
}

}  // namespace
}  // namespace vexa
