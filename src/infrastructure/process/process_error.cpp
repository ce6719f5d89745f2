/*
 * Builds the module's AppErrors. Each one carries its code, a fixed user message chosen by that
 * code, and a detail such as the system's text for an errno, or the program or folder and the
 * limit that went unanswered.
 */
#include "infrastructure/process/process_error.h"

#include <string>
#include <system_error>

namespace vexa {
namespace {

std::string message_for(std::string_view code) {
    if (code == kSpawnFailed) return "无法启动子进程";
    if (code == kWaitFailed) return "等待子进程失败";
    if (code == kReadFailed) return "读取子进程输出失败";
    if (code == kStartUnanswered) return "子进程没有及时启动";
    if (code == kFolderUnanswered) return "子进程的工作目录无响应";
    // Any code not listed gets a generic message.
    return "子进程出错";
}

}  // namespace

AppError process_error(std::string_view code, std::string detail) {
    return with_detail(new_app_error(std::string(code), message_for(code)), std::move(detail));
}

AppError os_process_error(std::string_view code, int error_number) {
    // The system category turns the errno into the operating system's text for it.
    return process_error(code, std::error_code(error_number, std::system_category()).message());
}

// These two carry no detail.
AppError process_timeout_error() { return new_app_error(std::string(kProcessTimeout), "子进程超时"); }

AppError process_stopped_error() { return new_app_error(std::string(kProcessStopped), "子进程已停止"); }

AppError start_unanswered_error(const std::string& program, std::chrono::milliseconds limit) {
    // Rounded up to whole seconds, so 1500 ms reads as 2 and 0 ms as 0.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    return process_error(kStartUnanswered, program + ": 没有在 " + std::to_string(seconds) +
                                               " 秒内启动（它或它的解释器所在的文件系统无响应）");
}

AppError folder_unanswered_error(const std::string& folder, std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    return process_error(kFolderUnanswered,
                         folder + ": 没有在 " + std::to_string(seconds) + " 秒内进入该目录");
}

}  // namespace vexa
