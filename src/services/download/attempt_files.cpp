#include "services/download/attempt_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "infrastructure/log/log.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "models/video_key.h"
#include "services/app/app_handle.h"
#include "services/download/output_gate.h"
#include "services/download/run_rows.h"
#include "services/jobs/job_files.h"
#include "services/jobs/known_files.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

AppError output_taken(const std::string& path, const std::string& holder) {
    return with_detail(
        new_app_error("output_taken", "下载的文件已属于另一个任务（视频不同），不能算作本任务的文件"),
        fmt::format("{}\n任务：{}", path, holder));
}

AppError names_used_up(const std::string& path) {
    return with_detail(new_app_error("output_taken", "同名文件过多，无法为本视频另取文件名"), path);
}

}  // namespace

AttemptFiles::AttemptFiles(JobQueue& queue, AppHandle& app, Job& job, JobControl& control)
    : queue_(queue), app_(app), job_(job), control_(control) {}

AttemptFiles::~AttemptFiles() { queue_.file_reservations().release_all(job_.id); }

Result<std::filesystem::path> AttemptFiles::open_gate(const std::filesystem::path& folder) {
    auto path = folder / "gate";
    auto gate_failed = [&] {
        return fail(with_detail(new_app_error("spawn_failed", "无法启动 yt-dlp"),
                                fmt::format("{}: {}", path.string(), std::strerror(errno))));
    };
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return gate_failed();
    // Read and write ends both ours: yt-dlp's reader never sees an end of
    // file, and a write of "go" never waits for it.
    gate_ = UniqueFd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!gate_) return gate_failed();
    return path;
}

void AttemptFiles::begin_run() {
    restart_requested_ = false;
    output_path_.reset();
    outputs_.clear();
    output_error_.reset();
    last_download_.clear();
    job_.output_path.reset();
}

void AttemptFiles::answer_go() {
    static constexpr char kGo[] = "go\n";
    if (gate_ && ::write(gate_.get(), kGo, sizeof kGo - 1) < 0)
        log_line("download",
                 fmt::format("job {}: answering the output gate failed: {}", job_.id, std::strerror(errno)));
}

asio::awaitable<void> AttemptFiles::store_record() {
    auto stored = co_await store_file_record(queue_.db(), job_.id, serialize_job_file_record(job_.files));
    if (!stored)
        log_line("download", fmt::format("record job files failed: {}", format_app_error(stored.error())));
}

asio::awaitable<void> AttemptFiles::on_video(const VideoLine& line) {
    std::string video = video_key(line.extractor, line.id, line.page);
    if (video.size() <= JobFileRecord::kMaxVideoBytes && job_.files.video != video) {
        job_.files.video = video;
        co_await store_record();
    }
    auto locate = [path = line.path] { return real_location(path); };
    auto real = co_await run_blocking(app_.runtime().blocking(BlockingKind::download), std::move(locate));
    if (!real) {
        // No folder to look at: yt-dlp fails on it by itself.
        answer_go();
        co_return;
    }
    auto verdict = co_await pass_output_gate(queue_, app_, job_, video, *real, control_);
    if (verdict == GateVerdict::go) {
        answer_go();
        co_return;
    }
    // Another video has this name: nothing is written under it; the run
    // starts again with the next number in its names.
    std::uint32_t next = std::max<std::uint32_t>(job_.files.name_number, 1) + 1;
    if (next > kMaxNameNumber) {
        restart_error_ = names_used_up(*real);
    } else {
        job_.files.name_number = next;
        co_await store_record();
        log_line("download", fmt::format("job {}: {} belongs to another video, naming the file ({})", job_.id,
                                         *real, next));
    }
    restart_requested_ = true;
    control_.kill_process();
}

asio::awaitable<void> AttemptFiles::on_download(const std::string& path) {
    if (path == last_download_) co_return;
    last_download_ = path;
    auto locate = [path] { return real_location(path); };
    auto real = co_await run_blocking(app_.runtime().blocking(BlockingKind::download), std::move(locate));
    if (!real || !job_.files.add_download(*real)) co_return;
    co_await store_record();
    if (!job_.files.video) co_return;
    if (auto known = co_await remember_download(queue_.db(), *real, *job_.files.video); !known)
        log_line("download", fmt::format("record a download failed: {}", format_app_error(known.error())));
}

// Each finished file (a section, or the merged file) is recorded as soon as
// yt-dlp names it, with where it really lies and which file it is, unless
// another video's job holds that file: a job never completes on another
// video's file.
asio::awaitable<void> AttemptFiles::on_file(const std::string& path) {
    // The user's folder may sit on a hung mount: look on the blocking pool.
    auto look = [path] { return record_written_file(path); };
    auto written = co_await run_blocking(app_.runtime().blocking(BlockingKind::download), std::move(look));
    if (!written) {
        if (!output_error_) output_error_ = new_app_error("missing_output", "下载结束但没有拿到文件路径");
        co_return;
    }
    auto claimed = co_await claim(*written, path);
    if (!claimed) {
        // The file is on disk: the claim is made again with the outcome.
        log_line("download", fmt::format("record output file failed, trying again at the end: {}",
                                         format_app_error_with_detail(claimed.error())));
        pending_.emplace_back(*written, path);
    } else if (*claimed != Claim::kept) {
        co_return;
    }
    std::erase_if(outputs_, [&](const RecordedFile& file) { return file.path == written->path; });
    outputs_.push_back(*written);
    if (!output_path_) output_path_ = path;
    job_.output_path = output_path_;
}

asio::awaitable<Result<AttemptFiles::Claim>> AttemptFiles::claim(const RecordedFile& written,
                                                                 const std::string& printed) {
    JobFileRecord record = job_.files;
    if (!record.add_output(written)) co_return Claim::unrecordable;
    auto holder = co_await claim_output_file(queue_.db(), job_.id, job_.url, job_.files.video, written,
                                             printed, serialize_job_file_record(record));
    if (!holder) co_return fail(std::move(holder.error()));
    if (*holder) {
        if (!output_error_) output_error_ = output_taken(printed, **holder);
        co_return Claim::taken;
    }
    job_.files = std::move(record);
    co_return Claim::kept;
}

asio::awaitable<Result<bool>> AttemptFiles::claim_pending() {
    while (!pending_.empty()) {
        auto claimed = co_await claim(pending_.front().first, pending_.front().second);
        if (!claimed) co_return fail(std::move(claimed.error()));
        if (*claimed == Claim::taken) {
            pending_.clear();
            break;
        }
        pending_.erase(pending_.begin());
    }
    co_return true;
}

asio::awaitable<bool> AttemptFiles::outputs_still_written() {
    // yt-dlp names the merged file even when it could not make it. The
    // folder is the user's and may sit on a hung mount: look on the blocking pool.
    auto look = [outputs = outputs_] {
        return !outputs.empty() && std::all_of(outputs.begin(), outputs.end(), still_written);
    };
    co_return co_await run_blocking(app_.runtime().blocking(BlockingKind::download), std::move(look));
}

}  // namespace vexa
