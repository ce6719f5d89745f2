#include "services/jobs/job_log.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "infrastructure/fs/private_paths.h"
#include "infrastructure/fs/write_all.h"
#include "infrastructure/log/log.h"
#include "infrastructure/process/unique_fd.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "services/app/app_handle.h"

namespace vexa {
namespace {

// Job ids are UUIDs; anything that could step out of `logs` names no log.
bool is_plain_file_name(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::filesystem::path> job_logs_folder(const AppHandle& app) {
    auto data_dir = app.app_data_dir();
    if (!data_dir)
        return fail(
            with_detail(new_app_error("log_dir_failed", "无法定位任务日志目录"), data_dir.error().message));
    return (*data_dir / "logs").lexically_normal();
}

Result<std::filesystem::path> job_log_path(const std::filesystem::path& logs, std::string_view job_id) {
    if (auto created = ensure_private_directory(logs); !created)
        return fail(
            with_detail(new_app_error("log_dir_failed", "无法创建任务日志目录"), created.error().text()));
    if (!is_plain_file_name(job_id))
        return fail(with_detail(new_app_error("log_missing", "该任务还没有日志"), "not a job id"));
    return logs / (std::string(job_id) + ".log");
}

// What the writes of one attempt's log share: the lines handed on and not yet
// given to a write, those given to writes and not yet written, and the file,
// which one write at a time holds.
struct JobLog::Writer {
    using Signal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

    Writer(Runtime& runtime, std::optional<std::filesystem::path> logs, std::string job_id)
        : runtime(runtime), logs(std::move(logs)), job_id(std::move(job_id)), idle(runtime.executor(), 1) {}

    // On the share: writes out every line given to a write so far, in order.
    // A write that hangs holds the file, so no later line can pass it; the
    // lines of a write given up on still land once it goes on, unless a
    // later one has written them first.
    bool write_issued() {
        std::lock_guard file_lock(file_mutex);
        std::string text;
        {
            std::lock_guard lock(mutex);
            for (const auto& lines : issued) text += lines;
            issued.clear();
        }
        if (text.empty()) return true;
        if (!file) {
            auto path = job_log_path(*logs, job_id);
            if (!path) return false;
            file.reset(::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
            if (!file) return false;
        }
        return write_all(file.get(), text).has_value();
    }

    Runtime& runtime;
    const std::optional<std::filesystem::path> logs;  // none: the log has no place, its lines are lost
    const std::string job_id;

    std::mutex mutex;
    std::string queued;               // handed on, not yet given to a write
    std::vector<std::string> issued;  // given to the writes sent, oldest first, not yet taken by one
    bool writing = false;             // a writer task runs
    bool told_lost = false;
    Signal idle;  // a token each time the writer task ends

    std::mutex file_mutex;
    UniqueFd file;
};

namespace {

// Writes the lines handed on until none is left, each write under the path
// limit, which takes the lines handed on when it is sent. What is handed on
// while a write does not answer is lost, and so are the lines of a write
// refused at once; a write given up on lands its lines if it ever goes on.
asio::awaitable<void> write_out(std::shared_ptr<JobLog::Writer> writer) {
    for (;;) {
        {
            std::lock_guard lock(writer->mutex);
            if (writer->queued.empty()) {
                writer->writing = false;
                break;
            }
            writer->issued.push_back(std::exchange(writer->queued, {}));
        }
        auto write = [writer] { return writer->write_issued(); };
        std::string where = writer->logs->string();
        std::optional<PathStall> stall;
        try {
            auto written = co_await run_on_path(writer->runtime, BlockingKind::download, std::move(where),
                                                kPathAnswerLimit, std::move(write));
            if (!written) stall = written.error();
        } catch (...) {
            log_exception("download", "writing a job log", std::current_exception());
        }
        if (!stall) continue;
        bool tell = false;
        {
            std::lock_guard lock(writer->mutex);
            writer->queued.clear();
            // A refused write never runs: its lines, the last given, go with
            // it (an earlier write that went on may have taken them already).
            if (stall->known && !writer->issued.empty()) writer->issued.pop_back();
            tell = !std::exchange(writer->told_lost, true);
        }
        if (tell)
            log_line("download",
                     fmt::format("job {}: log lines lost: {}", writer->job_id,
                                 describe_stall(writer->logs->string(), *stall, kPathAnswerLimit)));
    }
    writer->idle.try_send(asio::error_code{}, true);
}

}  // namespace

JobLog::JobLog(AppHandle& app, std::string_view job_id) {
    std::optional<std::filesystem::path> logs;
    if (auto folder = job_logs_folder(app); folder && is_plain_file_name(job_id)) logs = std::move(*folder);
    writer_ = std::make_shared<Writer>(app.runtime(), std::move(logs), std::string(job_id));
}

JobLog::~JobLog() { flush(); }

void JobLog::append(std::string_view text) {
    if (!writer_->logs) return;
    buffered_.append(text);
    buffered_.push_back('\n');
}

void JobLog::append_now(std::string_view text) {
    append(text);
    flush();
}

void JobLog::flush() {
    if (buffered_.empty()) return;
    bool start = false;
    {
        std::lock_guard lock(writer_->mutex);
        writer_->queued += buffered_;
        start = !std::exchange(writer_->writing, true);
    }
    buffered_.clear();
    if (start) asio::co_spawn(writer_->runtime.executor(), write_out(writer_), asio::detached);
}

asio::awaitable<void> JobLog::settle() {
    flush();
    for (;;) {
        {
            std::lock_guard lock(writer_->mutex);
            if (!writer_->writing) co_return;
        }
        co_await writer_->idle.async_receive(asio::use_awaitable);
    }
}

}  // namespace vexa
