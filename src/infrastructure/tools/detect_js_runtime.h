#pragma once

#include <string_view>

#include "infrastructure/tools/tool_environment.h"
#include "infrastructure/tools/tool_status.h"

namespace vexa {

inline constexpr std::string_view kExplicitRuntimeNote =
    "yt-dlp 默认使用 deno，Node/Bun 需要显式传 --js-runtimes";
inline constexpr std::string_view kNoRuntimeNote = "未检测到 Deno/Node/Bun；YouTube 部分格式可能解析失败";

// The first script runtime that answers its version command, trying Deno,
// then Node, then Bun; "none" when none does, its note naming the last file
// passed over for giving no answer in time (its look, or its start).
ToolStatus detect_js_runtime(const ToolEnvironment& environment);

}  // namespace vexa
