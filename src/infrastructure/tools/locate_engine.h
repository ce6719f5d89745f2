#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/tools/tool_environment.h"
#include "infrastructure/tools/tool_status.h"
#include "models/app_error.h"

namespace vexa {

inline constexpr std::string_view kEngineVersionFailed = "文件存在，但执行 --version 失败";
inline constexpr std::string_view kEngineNotFound = "未找到 yt-dlp";
// The message of a download or a probe whose yt-dlp was found but gave no
// answer in time (EngineStatus::unanswered); the status's error is the detail.
inline constexpr std::string_view kEngineUnansweredMessage = "yt-dlp 没有及时响应";

// The error of a probe or a download whose yt-dlp gave no answer in time:
// `engine_unanswered` with kEngineUnansweredMessage, `detail` naming the path
// and the reason.
AppError engine_unanswered_failure(std::string detail);

// The error of a yt-dlp at `path` that gave no answer to "--version" within
// `time_limit`; without a limit, one whose wait was stopped.
std::string engine_unanswered_error(const std::string& path,
                                    std::optional<std::chrono::milliseconds> time_limit);

// Finds a yt-dlp that answers "--version": first the file named by
// VEXA_YTDLP ("env"), then the places of locate_tool(). A candidate that
// fails its version command is passed over for the next one; one that gives
// no answer in time is not: it is the yt-dlp found first, and the search ends
// there with it unavailable, rather than run another yt-dlp than the one
// chosen. So does a candidate whose file gives no answer to the
// environment's look (on a mount that stopped answering, say): it may be the
// one that would be found first.
EngineStatus locate_engine(const ToolEnvironment& environment);

}  // namespace vexa
