#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infrastructure/tools/tool_status.h"
#include "infrastructure/tools/tools_dir.h"

namespace vexa {
namespace {

TEST(ToolStatusJson, WritesEveryKeyInOrderWithNullForAbsent) {
    ToolStatus missing{"ffmpeg", false, std::nullopt, std::nullopt, "未安装或无法执行；合并/转码/嵌入功能会自动降级"};
    EXPECT_EQ(serialize_tool_status(missing),
              R"({"name":"ffmpeg","available":false,"path":null,"version":null,)"
              R"("note":"未安装或无法执行；合并/转码/嵌入功能会自动降级"})");

    ToolStatus deno{"deno", true, "/opt/deno \"x\"", "deno 2.1.4", std::nullopt};
    EXPECT_EQ(serialize_tool_status(deno),
              R"({"name":"deno","available":true,"path":"/opt/deno \"x\"","version":"deno 2.1.4","note":null})");
}

TEST(EngineStatusJson, KeysInOrder) {
    EngineStatus found{true, "/usr/bin/yt-dlp", "path", "2023.03.04", std::nullopt};
    EXPECT_EQ(to_json(found).dump(),
              R"({"available":true,"path":"/usr/bin/yt-dlp","source":"path","version":"2023.03.04","error":null})");
    EngineStatus none{false, std::nullopt, std::nullopt, std::nullopt, "未找到 yt-dlp"};
    EXPECT_EQ(to_json(none).dump(),
              R"({"available":false,"path":null,"source":null,"version":null,"error":"未找到 yt-dlp"})");
}

// The value is process-wide and written once, so each case runs in a child
// process of its own.
TEST(ToolsDir, FirstWriteWins) {
    EXPECT_EXIT(
        {
            bool unset_before = !tools_dir().has_value();
            set_tools_dir("/data/first/bin");
            set_tools_dir("/data/second/bin");
            std::exit(unset_before && tools_dir() == std::filesystem::path("/data/first/bin") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ToolsDir, ConcurrentWritersAgreeOnOneValue) {
    EXPECT_EXIT(
        {
            std::vector<std::thread> writers;
            std::vector<std::optional<std::filesystem::path>> seen(8);
            for (int i = 0; i < 8; ++i) {
                writers.emplace_back([i, &seen] {
                    set_tools_dir("/data/" + std::to_string(i) + "/bin");
                    seen[i] = tools_dir();
                });
            }
            for (auto& writer : writers) writer.join();
            for (const auto& value : seen)
                if (value != seen[0] || !value) std::exit(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexa
