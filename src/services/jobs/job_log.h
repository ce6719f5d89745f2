#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "models/app_error.h"

namespace vexa {

class AppHandle;

// The log file of one job: `logs/<id>.log` in the application data directory.
// Creates the `logs` directory; the file itself is neither created nor looked at.
Result<std::filesystem::path> job_log_path(const AppHandle& app, std::string_view job_id);

// Appends `text` and a line break to the job's log; failures are ignored.
void append_job_log(const AppHandle& app, std::string_view job_id, std::string_view text);

}  // namespace vexa
