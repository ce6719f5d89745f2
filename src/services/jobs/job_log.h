#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "models/app_error.h"

namespace vexa {

class AppHandle;

// The `logs` folder of the application data directory, where each job's log
// lies; neither made nor looked at.
Result<std::filesystem::path> job_logs_folder(const AppHandle& app);

// The log file of one job in `logs`: `<id>.log`. Creates the `logs` folder;
// the file itself is neither created nor looked at. Blocking: the data folder
// may sit on a mount that stops answering, so run it under the path limit.
Result<std::filesystem::path> job_log_path(const std::filesystem::path& logs, std::string_view job_id);

// The job's log, written for a whole attempt. The data folder may sit on a
// mount that stops answering: the lines are written on the download share
// under the path limit, never on the caller's thread, one write after
// another, so that they land in the order given. Lines that cannot be written
// in time (or while the folder is known not to answer) are lost, as are lines
// that fail to be written: a log never holds up its download.
//
// Lines are buffered until flush() (a chatty yt-dlp writes thousands of
// them); the end of the object hands on what is left.
class JobLog {
  public:
    JobLog(AppHandle& app, std::string_view job_id);
    ~JobLog();
    JobLog(const JobLog&) = delete;
    JobLog& operator=(const JobLog&) = delete;

    void append(std::string_view text);
    // Appends and hands everything buffered on to be written at once.
    void append_now(std::string_view text);
    void flush();
    // Hands on what is buffered and waits until every line given so far is
    // written or lost: at most the path limit once the folder stops answering.
    asio::awaitable<void> settle();

    struct Writer;

  private:
    std::shared_ptr<Writer> writer_;
    std::string buffered_;
};

}  // namespace vexa
