/*
 * Builds the message the user sees when a call on a path gave no value. It picks one of three
 * texts: the call never got a thread, the call fell silent on a place it names, or the place was
 * already known not to answer and has been silent for some time.
 */
#include "infrastructure/runtime/path_stall.h"

#include <fmt/format.h>

#include <algorithm>

namespace vexa {

std::string describe_stall(const std::string& path, const PathStall& stall, std::chrono::milliseconds limit) {
    // (limit + 999) / 1000 rounds milliseconds up to whole seconds: 5000 ms gives 5, and 4500 ms
    // also gives 5.
    if (stall.no_thread)
        return fmt::format("{}: 没有在 {} 秒内开始处理（其他文件系统上的操作未结束）", path,
                           (limit.count() + 999) / 1000);
    if (!stall.known) {
        return fmt::format("{}: 没有在 {} 秒内响应（{} 上的文件系统无响应）", path,
                           (limit.count() + 999) / 1000, stall.place);
    }
    // The silence is cut down to whole seconds, then raised to at least 1, so 300 ms reads as 1
    // second, not 0.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stall.silent_for).count();
    return fmt::format("{}: {} 上的文件系统已有 {} 秒无响应，恢复之前不再访问", path, stall.place,
                       std::max<long long>(seconds, 1));
}

}  // namespace vexa
