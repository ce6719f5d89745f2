/*
 * Checks the JSON shape of tool and engine status reports, and where an app's tools folder lies.
 * The serializers must write every key in a fixed order, with null for an absent optional, so the
 * tests compare exact dumped strings rather than parsed values. Two apps on one runtime show that
 * tools_dir and tool_environment each resolve their own app's data folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/tool_status.h"
#include "services/tools/app_tools.h"
#include "support/fake_app.h"

namespace vexa {
namespace {

TEST(ToolStatusJson, WritesEveryKeyInOrderWithNullForAbsent) {
    ToolStatus missing{"ffmpeg", false, std::nullopt, std::nullopt,
                       "未安装或无法执行；合并/转码/嵌入功能会自动降级"};
    EXPECT_EQ(serialize_tool_status(missing),
              R"({"name":"ffmpeg","available":false,"path":null,"version":null,)"
              R"("note":"未安装或无法执行；合并/转码/嵌入功能会自动降级"})");

    // The quotes inside the path show that string values are escaped in the output rather than
    // copied raw.
    ToolStatus deno{"deno", true, "/opt/deno \"x\"", "deno 2.1.4", std::nullopt};
    EXPECT_EQ(
        serialize_tool_status(deno),
        R"({"name":"deno","available":true,"path":"/opt/deno \"x\"","version":"deno 2.1.4","note":null})");
}

TEST(EngineStatusJson, KeysInOrder) {
    EngineStatus found{true, "/usr/bin/yt-dlp", "path", "2023.03.04", std::nullopt};
    EXPECT_EQ(
        to_json(found).dump(),
        R"({"available":true,"path":"/usr/bin/yt-dlp","source":"path","version":"2023.03.04","error":null})");
    // With nothing found, every optional field is still written as null, and only the error
    // carries text.
    EngineStatus none{false, std::nullopt, std::nullopt, std::nullopt, "未找到 yt-dlp"};
    EXPECT_EQ(to_json(none).dump(),
              R"({"available":false,"path":null,"source":null,"version":null,"error":"未找到 yt-dlp"})");
}

// Each app has its own tools folder, and every lookup of that app searches it.
TEST(ToolsDir, IsBinInTheAppsDataFolder) {
    Runtime runtime(1);
    test_support::FakeApp first(runtime);
    test_support::FakeApp second(runtime);
    first.set_app_data_dir("/data/first");
    second.set_app_data_dir("/data/second");
    EXPECT_EQ(tools_dir(first), std::filesystem::path("/data/first/bin"));
    EXPECT_EQ(tool_environment(first).tools_dir, std::filesystem::path("/data/first/bin"));
    EXPECT_EQ(tool_environment(second).tools_dir, std::filesystem::path("/data/second/bin"));
}

}  // namespace
}  // namespace vexa
