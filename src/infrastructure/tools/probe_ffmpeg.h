#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/tools/tool_environment.h"
#include "infrastructure/tools/tool_status.h"

namespace vexa {

inline constexpr std::string_view kFfmpegSettingMissing = "设置中的 ffmpeg 路径不存在，请重新选择";
inline constexpr std::string_view kFfmpegSettingBroken =
    "设置中的 ffmpeg 无法执行 -version，请检查文件是否完整";
inline constexpr std::string_view kFfmpegFromSettings = "来自设置";
inline constexpr std::string_view kFfmpegUnavailable = "未安装或无法执行；合并/转码/嵌入功能会自动降级";

// The state of ffmpeg. An explicit path (from the settings or the caller) is
// final when it is not blank; otherwise VEXA_FFMPEG ("env") and then the
// places of locate_tool() are tried, and a file that gives no answer to the
// environment's look, or at its start, is passed over (when none answers,
// the status's path is the last such file and its note says why).
ToolStatus probe_ffmpeg(const std::optional<std::string>& explicit_path, const ToolEnvironment& environment);

// The state of the explicit ffmpeg `path` (trimmed, not blank) once its file
// has been looked at (`file`; nothing is looked at for a relative path). A
// file that gave no answer in time is unavailable, its note saying so.
ToolStatus probe_ffmpeg_file(const std::string& path, const ToolFileLook& file,
                             const ToolEnvironment& environment);

}  // namespace vexa
