/*
 * Tests read_bridge_message, which checks a JSON request's token against the expected one and
 * returns its command and arguments, and read_dialog_options, which reads a file dialog's options
 * from those arguments. A wrong shape or token yields the kBridgeRefusal text, while a request
 * with the right token that still fails gets a detailed message. Byte size, value count and
 * nesting depth are each tried at their limit and one past it, using helpers that build nested
 * values and requests of exact sizes.
 */
#include "lib/bridge_message.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/dialog_options.h"
#include "models/json_reader.h"

namespace vexa {
namespace {

using nlohmann::ordered_json;

const std::string kToken = "5f0c1a2b3c4d5e6f5f0c1a2b3c4d5e6f";

// nested(3) gives "[[[1]]]": the given number of array levels around the inner text.
std::string nested(std::size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// nested_objects(2) gives {"a":{"a":1}}.
std::string nested_objects(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
    return text + "1" + std::string(levels, '}');
}

// request_with("{}") gives {"token":"…","cmd":"validate_ffmpeg","args":{}}; extra lands after
// args, inside the envelope.
std::string request_with(const std::string& args, const std::string& extra = "") {
    return R"({"token":")" + kToken + R"(","cmd":"validate_ffmpeg","args":)" + args + extra + "}";
}

TEST(BridgeMessage, RefusesEveryMessageOfTheWrongShapeWithoutThrowing) {
    // Besides malformed JSON, the list holds a right token placed where it does not count: inside
    // args, as the value of cmd, after a wrong duplicate token, under an escaped key, or inside an
    // array.
    const std::string refused[] = {
        R"({"token":1})",
        R"({"token":1,"cmd":"app_info"})",
        R"({"token":null,"cmd":"app_info"})",
        R"({"token":{"a":1},"cmd":"app_info"})",
        R"({"token":["x"],"cmd":"app_info"})",
        R"({"token":"5f0c","cmd":"app_info"})",
        R"({"cmd":"app_info"})",
        R"({"token":")" + kToken + R"("})",
        R"({"token":")" + kToken + R"(","cmd":5})",
        R"({"token":")" + kToken + R"(","cmd":null})",
        R"({"token":")" + kToken.substr(1) + R"(","cmd":"app_info"})",
        R"({"token":")" + kToken + R"(x","cmd":"app_info"})",
        R"({"token":"5f0c","token":")" + kToken + R"(","cmd":"app_info"})",
        R"({"args":{"token":")" + kToken + R"("},"cmd":"app_info"})",
        R"({"cmd":")" + kToken + R"(","token":"x"})",
        R"({"tok\u0065n":")" + kToken + R"(","cmd":"app_info"})",
        R"([{"token":")" + kToken + R"(","cmd":"app_info"}])",
        "not json",
        "",
        "[]",
        "\"app_info\"",
        "null",
        std::string(100000, '['),
        R"({"token":")" + kToken + R"(","cmd":"app_info","args":")" +
            std::string(kMaxBridgeMessageBytes, 'x') + "\"}",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text.substr(0, 80));
        auto message = read_bridge_message(text, kToken);
        ASSERT_FALSE(message);
        // The refusal text is the same for each case, so the answer does not tell which check
        // failed.
        EXPECT_EQ(message.error(), kBridgeRefusal);
    }
    EXPECT_FALSE(read_bridge_message(R"({"token":"","cmd":"app_info"})", ""))
        << "an empty token opens nothing";
}

TEST(BridgeMessage, ARequestWithTheTokenThatCannotBeReadSaysSo) {
    const std::string prefix = "cannot read the request: ";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"token":")" + kToken + R"(","token":")" + kToken + R"(","cmd":"app_info"})",
         "duplicate field `token`"},
        {R"({"token":")" + kToken + R"(","cmd":"app_info","args":{"a":1,"a":2}})", "duplicate field `a`"},
        {R"({"token":")" + kToken + R"(","cmd":"app_info"} x)", "[json.exception.parse_error.101]"},
        {R"({"token":")" + kToken + R"(","cmd":"app_info","args":{"a":"\ud8"}})",
         "[json.exception.parse_error.101]"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto message = read_bridge_message(text, kToken);
        ASSERT_FALSE(message);
        EXPECT_EQ(message.error().substr(0, prefix.size() + error.size()), prefix + error);
    }
}

// A lone surrogate escape with four hex digits becomes U+FFFD, whereas the two-digit escape in the
// previous test is an error.
TEST(BridgeMessage, ReadsHalfASurrogatePairAsTheReplacementCharacter) {
    auto message = read_bridge_message(
        R"({"token":")" + kToken +
            R"(","cmd":"save_settings","args":{"settings":{"newDownloadShortcut":"Ctrl+Alt+\ud800"}}})",
        kToken);
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->args["settings"]["newDownloadShortcut"], "Ctrl+Alt+\uFFFD");
}

// A request of `count` values: the envelope (object, token, cmd, args
// object) and `count - 4` numbers in `args`.
std::string request_of_values(std::size_t count, bool token_first = true) {
    std::string args = "{";
    // For count 6 this gives {"0":0,"1":0}: the outer object, token, cmd, args object and two
    // numbers make six values.
    for (std::size_t i = 0; i + 4 < count; ++i) args += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
    args += "}";
    const std::string token = R"("token":")" + kToken + R"(")";
    if (token_first) return "{" + token + R"(,"cmd":"app_info","args":)" + args + "}";
    // With the token last, the value limit must still be reported in full rather than as the
    // generic refusal, even though the token comes after the values.
    return R"({"cmd":"app_info","args":)" + args + "," + token + "}";
}

// The expected texts are built from the limit constants, so they follow any change to those
// limits.
TEST(BridgeMessage, SizeDepthAndValuesAreLimited) {
    const std::string refusal(kBridgeRefusal);
    const std::string too_many =
        "cannot read the request: more than " + std::to_string(kMaxBridgeMessageValues) + " values";
    const std::string too_deep = "invalid args `path` for command `validate_ffmpeg`: nested deeper than " +
                                 std::to_string(kMaxJsonDepth) + " levels";
    // Pads the empty "pad" string, three characters from the end, so that the whole message is
    // exactly bytes long.
    auto of_size = [](std::size_t bytes) {
        std::string text = R"({"token":")" + kToken + R"(","cmd":"app_info","args":{"pad":""}})";
        return text.insert(text.size() - 3, std::string(bytes - text.size(), 'x'));
    };
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: read
    };
    // Each limit is tried at its value, which must read, and one past it: too many bytes gets the
    // generic refusal, while too many values or levels gets a detailed message.
    const Case cases[] = {
        {"the largest message", of_size(kMaxBridgeMessageBytes), ""},
        {"one byte more", of_size(kMaxBridgeMessageBytes + 1), refusal},
        {"the most values", request_of_values(kMaxBridgeMessageValues), ""},
        {"one value more", request_of_values(kMaxBridgeMessageValues + 1), too_many},
        {"one value more, the token last", request_of_values(kMaxBridgeMessageValues + 1, false), too_many},
        {"the deepest argument", request_with(R"({"path":)" + nested(kMaxJsonDepth - 2) + "}"), ""},
        {"one level more", request_with(R"({"path":)" + nested(kMaxJsonDepth - 1) + "}"), too_deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = read_bridge_message(c.text, kToken);
        if (c.error.empty()) {
            ASSERT_TRUE(message) << message.error().substr(0, 200);
        } else {
            ASSERT_FALSE(message);
            EXPECT_EQ(message.error(), c.error);
        }
    }
}

// args is read as sent, cmd and token may come in either order, and a missing args reads as an
// empty object.
TEST(BridgeMessage, ReadsCommandAndArgumentsAsSent) {
    auto message = read_bridge_message(
        R"({"token":")" + kToken + R"(","cmd":"validate_ffmpeg","args":{"path":1}})", kToken);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->command, "validate_ffmpeg");
    // The arguments come back as ordered_json with their values unchanged; a number stays a
    // number.
    EXPECT_EQ(message->args, (ordered_json{{"path", 1}}));

    auto no_args = read_bridge_message(R"({"cmd":"app_info","token":")" + kToken + R"("})", kToken);
    ASSERT_TRUE(no_args);
    EXPECT_EQ(no_args->args, ordered_json::object());
}

// Depth is checked per argument, and the error names the argument and the command. Even 100,000
// levels give that error, with the token before or after; a deep value outside args, or one with
// no token, gets the generic refusal instead.
TEST(BridgeMessage, AnArgumentNestedTooDeeplyFailsThatArgumentWithoutThrowing) {
    const std::string too_deep = "invalid args `path` for command `validate_ffmpeg`: nested deeper than " +
                                 std::to_string(kMaxJsonDepth) + " levels";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // The envelope and `args` take two levels.
    const Case cases[] = {
        {"just deep enough", request_with(R"({"path":)" + nested(kMaxJsonDepth - 2) + "}"), ""},
        {"one level more", request_with(R"({"path":)" + nested(kMaxJsonDepth - 1) + "}"), too_deep},
        {"a hundred thousand levels", request_with(R"({"path":)" + nested(100000) + "}"), too_deep},
        {"the token after the argument",
         R"({"cmd":"validate_ffmpeg","args":{"path":)" + nested(100000) + R"(},"token":")" + kToken + R"("})",
         too_deep},
        {"deep objects", request_with(R"({"other":1,"path":)" + nested_objects(100000) + "}"), too_deep},
        {"deep outside the arguments", request_with("{}", R"(,"pad":)" + nested(100000)),
         std::string(kBridgeRefusal)},
        {"deep without the token", R"({"cmd":"app_info","args":{"path":)" + nested(100000) + "}}",
         std::string(kBridgeRefusal)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = read_bridge_message(c.text, kToken);
        if (c.error.empty()) {
            ASSERT_TRUE(message) << message.error();
            EXPECT_EQ(message->command, "validate_ffmpeg");
        } else {
            ASSERT_FALSE(message);
            EXPECT_EQ(message.error(), c.error);
        }
    }
}

// An empty object or null options give the defaults, null fields keep theirs, and arguments that
// are not an object fail as a missing key.
TEST(DialogOptions, ReadsWhatIsThereAndTakesDefaultsForTheRest) {
    EXPECT_EQ(read_dialog_options(ordered_json::object()), DialogOptions{});
    EXPECT_EQ(read_dialog_options(ordered_json::array()),
              tl::unexpected(std::string("invalid args `options` for command `plugin:dialog|open`: command "
                                         "plugin:dialog|open missing required key options")));
    EXPECT_EQ(read_dialog_options({{"options", nullptr}}), DialogOptions{});
    EXPECT_EQ(read_dialog_options({{"options", {{"directory", nullptr}, {"title", nullptr}}}}),
              DialogOptions{});

    auto read = read_dialog_options(
        {{"options",
          {{"directory", false},
           {"multiple", false},
           {"title", "选择 ffmpeg"},
           {"filters", {{{"name", "ffmpeg"}, {"extensions", {"*"}}}, {{"extensions", {"exe", "bin"}}}}}}}});
    ASSERT_TRUE(read) << read.error();
    // A filter without a name reads with an empty name.
    EXPECT_EQ(*read, (DialogOptions{false, "选择 ffmpeg", {{"ffmpeg", {"*"}}, {"", {"exe", "bin"}}}, ""}));
    EXPECT_TRUE(read_dialog_options({{"options", {{"directory", true}}}})->directory);

    // Where the dialog opens: a path as long as a Linux path may be.
    const std::string deep = "/srv/" + std::string(4000, 'd');
    // A 4,005-byte default path is accepted, while 5,000 bytes are refused below, as is a
    // 2,000-byte title.
    auto folder = read_dialog_options({{"options", {{"directory", true}, {"defaultPath", deep}}}});
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->default_path, deep);
}

// Each wrong type or size gives the fixed prefix followed by a message naming what was found and
// what was expected; 33 filters exceed the count limit.
TEST(DialogOptions, WrongTypesAreArgumentErrors) {
    const std::string prefix = "invalid args `options` for command `plugin:dialog|open`: ";
    const std::pair<ordered_json, std::string> cases[] = {
        {{{"options", {{"directory", 1}}}}, "invalid type: integer `1`, expected a boolean"},
        {{{"options", {{"directory", "yes"}}}}, "invalid type: string \"yes\", expected a boolean"},
        {{{"options", "folder"}}, "invalid type: string \"folder\", expected an options object"},
        {{{"options", {{"title", {"x"}}}}}, "invalid type: sequence, expected a string"},
        {{{"options", {{"filters", {{"name", "x"}}}}}}, "invalid type: map, expected a sequence"},
        {{{"options", {{"filters", {5}}}}}, "invalid type: integer `5`, expected a filter object"},
        {{{"options", {{"filters", {{{"name", 5}}}}}}}, "invalid type: integer `5`, expected a string"},
        {{{"options", {{"filters", {{{"extensions", {1}}}}}}}},
         "invalid type: integer `1`, expected a string"},
        {{{"options", {{"title", std::string(2000, 'x')}}}}, "text too long"},
        {{{"options", {{"defaultPath", std::string(5000, 'x')}}}}, "text too long"},
        {{{"options", {{"defaultPath", 7}}}}, "invalid type: integer `7`, expected a string"},
        {{{"options", {{"filters", ordered_json(std::vector<ordered_json>(33, ordered_json::object()))}}}},
         "too many filters"},
    };
    // Every case must fail with exactly the prefix plus its own text.
    for (const auto& [args, inner] : cases) {
        SCOPED_TRACE(args.dump().substr(0, 80));
        auto read = read_dialog_options(args);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), prefix + inner);
    }
}

}  // namespace
}  // namespace vexa
