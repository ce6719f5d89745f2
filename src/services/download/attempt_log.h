#pragma once

#include <cstdint>
#include <string>

#include "models/app_error.h"
#include "models/job.h"

namespace vexa {

// The lines one download attempt writes to its job's log.

// "none" when no option is on, otherwise the options as JSON.
std::string options_log_text(const DownloadOptions& options);

// The five-line header that opens every attempt.
std::string attempt_header(const Job& job, std::int64_t now_ms);

std::string settings_warning_line(const AppError& error);
std::string completed_line(const std::string& path);
std::string skipped_line();
// After yt-dlp started: the failure and its detail on a second line.
std::string failed_after_start_lines(const AppError& error);
// Before yt-dlp started: one line.
std::string failed_before_start_line(const AppError& error);

}  // namespace vexa
