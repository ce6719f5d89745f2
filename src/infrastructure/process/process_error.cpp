#include "infrastructure/process/process_error.h"

#include <string>
#include <system_error>

namespace vexa {
namespace {

std::string message_for(std::string_view code) {
    if (code == kSpawnFailed) return "无法启动子进程";
    if (code == kWaitFailed) return "等待子进程失败";
    if (code == kReadFailed) return "读取子进程输出失败";
    return "子进程出错";
}

}  // namespace

AppError process_error(std::string_view code, std::string detail) {
    return with_detail(new_app_error(std::string(code), message_for(code)), std::move(detail));
}

AppError os_process_error(std::string_view code, int error_number) {
    return process_error(code, std::error_code(error_number, std::system_category()).message());
}

AppError process_timeout_error() { return new_app_error(std::string(kProcessTimeout), "子进程超时"); }

AppError process_stopped_error() { return new_app_error(std::string(kProcessStopped), "子进程已停止"); }

}  // namespace vexa
