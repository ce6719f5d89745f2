#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "infrastructure/db/db_pool.h"
#include "infrastructure/runtime/blocking_share.h"
#include "infrastructure/tools/tool_environment.h"
#include "infrastructure/tools/tool_status.h"

namespace vexa {

// What the program can use right now: yt-dlp, ffmpeg and a script runtime.
struct EnvReport {
    EngineStatus engine;
    ToolStatus ffmpeg;
    ToolStatus js_runtime;
    std::string platform;
};

inline constexpr const char* kPlatform = "linux-x86_64";

// Looks the tools up afresh, side by side on the blocking pool; never fails.
asio::awaitable<EnvReport> build_environment_report(BlockingExecutor blocking, ToolEnvironment tools,
                                                    std::optional<std::string> ffmpeg_path);

nlohmann::ordered_json to_json(const EnvReport& report);

}  // namespace vexa
