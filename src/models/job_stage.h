#pragma once

#include <string_view>

namespace vexa {

// The stage texts a job shows beside its status (the `stage` column).
inline constexpr std::string_view kStageDownloading = "下载中";
inline constexpr std::string_view kStagePostprocessing = "后处理中";
inline constexpr std::string_view kStageCompleted = "已完成";
inline constexpr std::string_view kStageSkipped = "已跳过（归档中已存在）";
inline constexpr std::string_view kStageFailed = "失败";

}  // namespace vexa
