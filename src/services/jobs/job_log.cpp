#include "services/jobs/job_log.h"

#include <fstream>

#include "infrastructure/fs/private_paths.h"
#include "services/app/app_handle.h"

namespace vexa {
namespace {

// Job ids are UUIDs; anything that could step out of `logs` names no log.
bool is_plain_file_name(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::filesystem::path> job_log_path(const AppHandle& app, std::string_view job_id) {
    auto data_dir = app.app_data_dir();
    if (!data_dir)
        return fail(
            with_detail(new_app_error("log_dir_failed", "无法定位任务日志目录"), data_dir.error().message));
    std::filesystem::path logs = *data_dir / "logs";
    if (auto created = ensure_private_directory(logs); !created)
        return fail(
            with_detail(new_app_error("log_dir_failed", "无法创建任务日志目录"), created.error().text()));
    if (!is_plain_file_name(job_id))
        return fail(with_detail(new_app_error("log_missing", "该任务还没有日志"), "not a job id"));
    return logs / (std::string(job_id) + ".log");
}

JobLog::JobLog(const AppHandle& app, std::string_view job_id) {
    if (auto path = job_log_path(app, job_id)) file_.open(*path, std::ios::app | std::ios::binary);
}

void JobLog::append(std::string_view text) {
    if (file_.is_open()) file_ << text << '\n';
}

void JobLog::append_now(std::string_view text) {
    append(text);
    flush();
}

void JobLog::flush() {
    if (file_.is_open()) file_.flush();
}

void append_job_log(const AppHandle& app, std::string_view job_id, std::string_view text) {
    auto path = job_log_path(app, job_id);
    if (!path) return;
    std::ofstream file(*path, std::ios::app | std::ios::binary);
    file << text << '\n';
}

}  // namespace vexa
