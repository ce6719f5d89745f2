#pragma once

#include "infrastructure/tools/tool_environment.h"
#include "infrastructure/tools/tool_status.h"

namespace vexa {

inline constexpr std::string_view kEngineVersionFailed = "文件存在，但执行 --version 失败";
inline constexpr std::string_view kEngineNotFound = "未找到 yt-dlp";

// Finds a yt-dlp that answers "--version": first the file named by
// VEXA_YTDLP ("env"), then the places of locate_tool().
EngineStatus locate_engine(const ToolEnvironment& environment);

}  // namespace vexa
