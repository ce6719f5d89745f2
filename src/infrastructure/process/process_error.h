#pragma once

#include <chrono>
#include <string>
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
// The child did not become its program in time (ProcessLaunch::start_limit).
inline constexpr std::string_view kStartUnanswered = "start_unanswered";
// The child did not get into its working folder in time: the folder's mount
// does not answer.
inline constexpr std::string_view kFolderUnanswered = "folder_unanswered";

// An AppError with `code`, its message and `detail`.
AppError process_error(std::string_view code, std::string detail);

// An AppError with `code` and the operating system's text for `error_number` as detail.
AppError os_process_error(std::string_view code, int error_number);

AppError process_timeout_error();
AppError process_stopped_error();

// The start of `program` gave no answer within `limit`; the detail names the
// program and says why that happens.
AppError start_unanswered_error(const std::string& program, std::chrono::milliseconds limit);

// The child could not get into `folder` within `limit`; the detail names the
// folder.
AppError folder_unanswered_error(const std::string& folder, std::chrono::milliseconds limit);

}  // namespace vexa
