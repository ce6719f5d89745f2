#include <string>

#include <gtest/gtest.h>

#include "lib/bridge_message.h"
#include "lib/dialog_options.h"

namespace vexa {
namespace {

using nlohmann::ordered_json;

const std::string kToken = "5f0c1a2b3c4d5e6f5f0c1a2b3c4d5e6f";

TEST(BridgeMessage, RefusesEveryMessageOfTheWrongShapeWithoutThrowing) {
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
        R"({"token":")" + kToken + R"(","token":")" + kToken + R"(","cmd":"app_info"})",
        R"({"token":")" + kToken + R"(","cmd":"app_info"} x)",
        "not json",
        "",
        "[]",
        "\"app_info\"",
        "null",
        std::string(100000, '['),
        R"({"token":")" + kToken + R"(","cmd":"app_info","args":")" + std::string(kMaxBridgeMessageBytes, 'x') +
            "\"}",
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text.substr(0, 80));
        auto message = read_bridge_message(text, kToken);
        ASSERT_FALSE(message);
        EXPECT_EQ(message.error(), kBridgeRefusal);
    }
    EXPECT_FALSE(read_bridge_message(R"({"token":"","cmd":"app_info"})", "")) << "an empty token opens nothing";
}

TEST(BridgeMessage, ReadsCommandAndArgumentsAsSent) {
    auto message = read_bridge_message(R"({"token":")" + kToken + R"(","cmd":"validate_ffmpeg","args":{"path":1}})",
                                       kToken);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->command, "validate_ffmpeg");
    EXPECT_EQ(message->args, (ordered_json{{"path", 1}}));

    auto no_args = read_bridge_message(R"({"cmd":"app_info","token":")" + kToken + R"("})", kToken);
    ASSERT_TRUE(no_args);
    EXPECT_EQ(no_args->args, ordered_json::object());
}

TEST(DialogOptions, ReadsWhatIsThereAndTakesDefaultsForTheRest) {
    EXPECT_EQ(read_dialog_options(ordered_json::object()), DialogOptions{});
    EXPECT_EQ(read_dialog_options(ordered_json::array()), DialogOptions{});
    EXPECT_EQ(read_dialog_options({{"options", nullptr}}), DialogOptions{});
    EXPECT_EQ(read_dialog_options({{"options", {{"directory", nullptr}, {"title", nullptr}}}}), DialogOptions{});

    auto read = read_dialog_options(
        {{"options",
          {{"directory", false},
           {"multiple", false},
           {"title", "选择 ffmpeg"},
           {"filters", {{{"name", "ffmpeg"}, {"extensions", {"*"}}}, {{"extensions", {"exe", "bin"}}}}}}}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (DialogOptions{false, "选择 ffmpeg", {{"ffmpeg", {"*"}}, {"", {"exe", "bin"}}}}));
    EXPECT_TRUE(read_dialog_options({{"options", {{"directory", true}}}})->directory);
}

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
        {{{"options", {{"filters", {{{"extensions", {1}}}}}}}}, "invalid type: integer `1`, expected a string"},
        {{{"options", {{"title", std::string(2000, 'x')}}}}, "text too long"},
        {{{"options", {{"filters", ordered_json(std::vector<ordered_json>(33, ordered_json::object()))}}}},
         "too many filters"},
    };
    for (const auto& [args, inner] : cases) {
        SCOPED_TRACE(args.dump().substr(0, 80));
        auto read = read_dialog_options(args);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), prefix + inner);
    }
}

}  // namespace
}  // namespace vexa
