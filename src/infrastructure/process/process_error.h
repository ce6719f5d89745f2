#pragma once

#include <string_view>

#include "models/app_error.h"

namespace vexa {

// Error codes of the child-process module. Callers that show a failure to the
// user translate these into their own codes and messages.
inline constexpr std::string_view kSpawnFailed = "spawn_failed";
inline constexpr std::string_view kWaitFailed = "wait_failed";
inline constexpr std::string_view kReadFailed = "read_failed";
inline constexpr std::string_view kProcessTimeout = "process_timeout";
inline constexpr std::string_view kProcessStopped = "process_stopped";

// An AppError with `code`, its message and `detail`.
AppError process_error(std::string_view code, std::string detail);

// An AppError with `code` and the operating system's text for `error_number` as detail.
AppError os_process_error(std::string_view code, int error_number);

AppError process_timeout_error();
AppError process_stopped_error();

}  // namespace vexa
