#pragma once

#include <filesystem>
#include <fstream>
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

// The job's log, opened for appending once for a whole attempt: a chatty
// yt-dlp writes thousands of lines, and reopening the file for each held up
// the reading of its output. Lines are buffered until flush() (or the end of
// the object); failures are ignored, as with append_job_log.
class JobLog {
  public:
    JobLog(const AppHandle& app, std::string_view job_id);

    void append(std::string_view text);
    // Appends and writes everything buffered out at once.
    void append_now(std::string_view text);
    void flush();

  private:
    std::ofstream file_;
};

}  // namespace vexa
