#include "services/download/attempt_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "infrastructure/engine/download_args.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/runtime.h"
#include "models/video_key.h"
#include "services/app/app_handle.h"
#include "services/download/job_folder.h"
#include "services/download/output_gate.h"
#include "services/download/run_rows.h"
#include "services/jobs/folder_look.h"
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

// The folder a look at `path` (absolute) goes into, as run_on_path takes it.
std::string folder_of(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().parent_path().string();
}

}  // namespace

AttemptFiles::AttemptFiles(JobQueue& queue, AppHandle& app, Job& job, JobControl& control, RunningRows& rows)
    : queue_(queue), app_(app), job_(job), control_(control), rows_(rows) {}

AttemptFiles::~AttemptFiles() { queue_.file_reservations().release_all(job_.id); }

template <class Work>
asio::awaitable<FolderLook<std::invoke_result_t<Work&>>> AttemptFiles::look(std::string folder, Work work) {
    const std::string where = folder;
    auto looked = co_await look_in_folder(app_.runtime(), control_, std::move(folder), std::move(work),
                                          AfterCancel::look,
                                          settling_ ? OnHangingPlace::hand_over : OnHangingPlace::refuse);
    if (!looked && !looked.error().stall) cut_short_ = true;
    if (!looked && looked.error().stall && settling_ && !folder_unanswered_)
        folder_unanswered_ = job_folder_unanswered(where, *looked.error().stall);
    co_return looked;
}

namespace {

std::filesystem::path gate_fifo(const std::filesystem::path& folder, std::uint32_t turn) {
    return folder / fmt::format("{}{}", kGateFifoPrefix, turn);
}

Result<void> make_gate_fifo(const std::filesystem::path& fifo) {
    if (::mkfifo(fifo.c_str(), 0600) == 0 || errno == EEXIST) return Result<void>{};
    return fail(with_detail(new_app_error("spawn_failed", "无法启动 yt-dlp"),
                            fmt::format("{}: {}", fifo.string(), std::strerror(errno))));
}

AppError gate_unanswerable(const std::string& detail) {
    return with_detail(new_app_error("output_gate", "无法确认下载文件的归属，已停止下载"), detail);
}

}  // namespace

Result<void> AttemptFiles::open_gate(const std::filesystem::path& folder) {
    gate_folder_ = folder;
    next_turn_ = 1;
    return make_gate_fifo(gate_fifo(folder, 1));
}

void AttemptFiles::set_folder(std::string chosen, std::string real) {
    chosen_folder_ = std::move(chosen);
    real_folder_ = std::move(real);
}

std::string AttemptFiles::located(const std::string& printed) const {
    if (chosen_folder_.empty() || printed.empty()) return printed;
    if (printed.front() != '/') return (std::filesystem::path(chosen_folder_) / printed).string();
    // yt-dlp makes a name absolute from its working folder, which the system
    // knows by its real location.
    if (!real_folder_.empty() && printed.starts_with(real_folder_ + "/"))
        return (std::filesystem::path(chosen_folder_) / printed.substr(real_folder_.size() + 1)).string();
    return printed;
}

void AttemptFiles::let_go_of_gates() {
    open_gate_.reset();
    next_turn_ = 1;
}

void AttemptFiles::begin_run() {
    restart_requested_ = false;
    settling_ = false;
    folder_unanswered_.reset();
    output_path_.reset();
    outputs_.clear();
    output_error_.reset();
    last_download_.clear();
    gated_names_.clear();
    run_downloads_.clear();
    job_.output_path.reset();
    let_go_of_gates();
    queue_.file_reservations().release_all(job_.id);
}

Result<void> AttemptFiles::answer_go(std::uint32_t turn) {
    // The next turn's FIFO first: yt-dlp would make a plain file where none
    // is, and pass that gate without waiting.
    if (auto made = make_gate_fifo(gate_fifo(gate_folder_, turn + 1)); !made) return made;
    // Opened for reading and writing, the FIFO lets yt-dlp's open go through
    // and takes its line; it stays open until yt-dlp has surely written it.
    auto fifo = gate_fifo(gate_folder_, turn);
    UniqueFd opened(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!opened) return fail(gate_unanswerable(fmt::format("{}: {}", fifo.string(), std::strerror(errno))));
    open_gate_ = std::move(opened);
    next_turn_ = turn + 1;
    return Result<void>{};
}

void AttemptFiles::stop_at_gate(AppError error) {
    log_line("download", fmt::format("job {}: {}", job_.id, format_app_error_with_detail(error)));
    restart_error_ = std::move(error);
    restart_requested_ = true;
    control_.kill_process();
}

// The record is stored by the attempt's row writer, which waits for a
// database that refuses it for a while; the download goes on meanwhile.
asio::awaitable<void> AttemptFiles::store_record() {
    rows_.files_changed();
    co_return;
}

asio::awaitable<void> AttemptFiles::on_video(const VideoLine& line, const std::function<void()>& waiting) {
    if (gate_folder_.empty()) co_return;
    if (line.turn != next_turn_) {
        stop_at_gate(gate_unanswerable(
            fmt::format("yt-dlp waits at turn {} while turn {} was expected", line.turn, next_turn_)));
        co_return;
    }
    // yt-dlp is past the last turn's file: its line is in the FIFO, and its
    // name is no longer being written.
    open_gate_.reset();
    queue_.file_reservations().release_all(job_.id);

    std::string video = video_key(line.extractor, line.id, line.page);
    std::optional<std::string> streams = streams_key(line.format_id);
    if (video.size() <= JobFileRecord::kMaxVideoBytes &&
        (job_.files.video != video || job_.files.streams != streams)) {
        job_.files.video = video;
        job_.files.streams = std::move(streams);
        co_await store_record();
    }
    // A file the program could not read by its whole path it could neither
    // record nor tell apart from another video's: refused before it is written.
    const std::string path = located(line.path);
    if (auto room = check_room_for_names(std::filesystem::path(path).parent_path().string()); !room) {
        stop_at_gate(room.error());
        co_return;
    }
    auto locate = [path] { return real_location(path); };
    auto located_name = co_await look(folder_of(path), std::move(locate));
    if (!located_name) {
        // Nothing is known of the name: yt-dlp may not write under it.
        if (located_name.error().stall)
            stop_at_gate(
                gate_unanswerable(describe_stall(path, *located_name.error().stall, kPathAnswerLimit)));
        co_return;
    }
    const std::optional<std::string>& real = *located_name;
    if (real) {
        if (auto room = check_room_for_names(std::filesystem::path(*real).parent_path().string()); !room) {
            stop_at_gate(room.error());
            co_return;
        }
    }
    GateVerdict verdict = GateVerdict::go;
    // No folder to look at: yt-dlp fails on it by itself.
    if (real) verdict = co_await pass_output_gate(queue_, app_, job_, video, *real, control_, waiting);
    if (verdict == GateVerdict::unanswered) {
        stop_at_gate(gate_unanswerable(fmt::format("{}: 所在目录没有及时响应，无法确认其中的文件", *real)));
        co_return;
    }
    if (verdict == GateVerdict::go) {
        if (real) gated_names_.push_back(*real);
        if (auto answered = answer_go(line.turn); !answered) stop_at_gate(answered.error());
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

asio::awaitable<void> AttemptFiles::on_download(const std::string& printed) {
    if (printed == last_download_) co_return;
    last_download_ = printed;
    // yt-dlp writes a turn's sidecars before its media (subtitles through
    // downloads of their own): those finished are known at each new download,
    // so a download stopped halfway, even by a crash, resumes beside them.
    if (!gated_names_.empty()) co_await record_sidecars(gated_names_.back());
    const std::string path = located(printed);
    auto locate = [path] { return real_location(path); };
    auto located_download = co_await look(folder_of(path), std::move(locate));
    // A download the folder did not show is not known as the job's.
    if (!located_download || !*located_download) co_return;
    const std::string& real = **located_download;
    if (std::find(run_downloads_.begin(), run_downloads_.end(), real) == run_downloads_.end())
        run_downloads_.push_back(real);
    const bool added = job_.files.add_download(real);
    // yt-dlp reports progress once it wrote into its partial file: known as
    // the job's from now on, even when the run ends by a crash.
    std::vector<std::string> names(1, real);
    const bool partials = co_await record_partials(std::move(names));
    if (added || partials) co_await store_record();
    if (!added || !job_.files.video) co_return;
    if (auto known = co_await remember_download(queue_.db(), real, *job_.files.video, job_.files.streams);
        !known)
        log_line("download", fmt::format("record a download failed: {}", format_app_error(known.error())));
}

asio::awaitable<bool> AttemptFiles::record_partials(std::vector<std::string> names) {
    // Partial files the folder did not show are not known as the job's.
    std::vector<RecordedFile> found;
    for (const auto& name : names) {
        auto find = [name] { return partial_files_of(name); };
        auto partials = co_await look(folder_of(name), std::move(find));
        if (!partials) continue;
        found.insert(found.end(), std::make_move_iterator(partials->begin()),
                     std::make_move_iterator(partials->end()));
    }
    bool changed = false;
    for (auto& file : found) {
        const RecordedFile* before = job_.files.partial(file.path);
        if (before && before->identity == file.identity) continue;
        changed = job_.files.add_partial(std::move(file)) || changed;
    }
    co_return changed;
}

// Each finished file (a section, or the merged file) is recorded as soon as
// yt-dlp names it, with where it really lies and which file it is, unless
// another video's job holds that file: a job never completes on another
// video's file.
asio::awaitable<void> AttemptFiles::on_file(const std::string& printed) {
    const std::string path = located(printed);
    auto record = [path] { return record_written_file(path); };
    auto looked = co_await look(folder_of(path), std::move(record));
    if (!looked) {
        // A file nobody could see is never the job's result.
        if (looked.error().stall && !output_error_)
            output_error_ = with_detail(new_app_error("missing_output", "下载结束但没有拿到文件路径"),
                                        describe_stall(path, *looked.error().stall, kPathAnswerLimit));
        co_return;
    }
    const std::optional<RecordedFile>& written = *looked;
    if (!written) {
        if (!output_error_) output_error_ = new_app_error("missing_output", "下载结束但没有拿到文件路径");
        co_return;
    }
    auto claimed = co_await claim(*written, path);
    // The file is finished and recorded: its name is no longer being written.
    queue_.file_reservations().release(written->path, job_.id);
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

asio::awaitable<void> AttemptFiles::end_run(bool ended_well) {
    settling_ = ended_well;
    // A cancel cut a look short: the folder did not answer, and what the run
    // left there stays unknown rather than be waited for again.
    if (cut_short_) co_return;
    for (const auto& name : gated_names_) co_await record_sidecars(name);
    // What the run leaves unfinished under the names the gate let it write
    // is its own, as it is now: a later 删文件 takes exactly these files.
    std::vector<std::string> names = gated_names_;
    names.insert(names.end(), run_downloads_.begin(), run_downloads_.end());
    if (co_await record_partials(std::move(names))) co_await store_record();
}

asio::awaitable<void> AttemptFiles::record_sidecars(const std::string& real_path) {
    if (!job_.files.video) co_return;
    auto find = [real_path] { return look_at_name(real_path); };
    auto disk = co_await look(folder_of(real_path), std::move(find));
    if (!disk) co_return;
    std::vector<KnownFile> sidecars;
    for (auto& sidecar : disk->sidecars) {
        if (sidecar.identity)
            sidecars.push_back(
                KnownFile{std::move(sidecar.path), *job_.files.video, std::move(sidecar.identity)});
    }
    if (auto known = co_await remember_sidecars(queue_.db(), std::move(sidecars)); !known)
        log_line("download", fmt::format("job {}: recording its sidecars failed: {}", job_.id,
                                         format_app_error(known.error())));
}

asio::awaitable<Result<AttemptFiles::Claim>> AttemptFiles::claim(const RecordedFile& written,
                                                                 const std::string& printed) {
    JobFileRecord record = job_.files;
    if (!record.add_output(written)) co_return Claim::unrecordable;
    auto holder =
        co_await claim_output_file(queue_.db(), job_.id, job_.url, job_.files.video, job_.files.streams,
                                   written, printed, serialize_job_file_record(record));
    if (!holder) co_return fail(std::move(holder.error()));
    if (*holder) {
        if (!output_error_) output_error_ = output_taken(printed, **holder);
        co_return Claim::taken;
    }
    job_.files = std::move(record);
    // A record the writer is storing meanwhile may lack this file: it stores the record again.
    rows_.files_changed();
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
    // yt-dlp names the merged file even when it could not make it; a file
    // the folder did not show in time is not there for the job either.
    if (outputs_.empty()) co_return false;
    for (const auto& output : outputs_) {
        auto check = [output] { return still_written(output); };
        auto there = co_await look(folder_of(output.path), std::move(check));
        if (!there || !*there) co_return false;
    }
    co_return true;
}

}  // namespace vexa
