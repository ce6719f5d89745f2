#include "services/jobs/enqueue.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "infrastructure/db/clock.h"
#include "infrastructure/db/job_row.h"
#include "infrastructure/engine/preset.h"
#include "infrastructure/engine/sections.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/probe_ffmpeg.h"
#include "models/text.h"
#include "services/app/app_handle.h"
#include "services/download/job_folder.h"
#include "services/download/link_text.h"
#include "services/jobs/output_dir.h"
#include "services/jobs/request_limits.h"
#include "services/queue/job_queue.h"
#include "services/settings/load_settings.h"
#include "services/tools/app_tools.h"

namespace vexa {
namespace {

const std::string kInsertJob =
    "INSERT INTO jobs (id, url, title, uploader, thumbnail, duration, preset, output_dir, options_json, "
    "status, "
    "progress_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '{}', ?)";
// The rows of a JSON array of ids, in the array's order: one statement for the
// whole batch instead of one per job.
const std::string kGetJobsInOrder =
    "SELECT jobs.* FROM json_each(?) AS wanted JOIN jobs ON jobs.id = wanted.value ORDER BY wanted.key";

struct PreparedJob {
    std::string id;
    NewJobRequest request;  // normalised
    std::string options_json;
};

bool uses_ffmpeg_options(const DownloadOptions& options) {
    return options.embed_subs || options.embed_thumbnail || options.add_metadata || options.embed_chapters ||
           !trim_unicode_space(options.sections).empty();
}

bool needs_ffmpeg(const NewJobRequest& request) {
    auto custom = parse_custom_preset(request.preset);
    return (custom && custom->audio) || uses_ffmpeg_options(request.options);
}

// The checks of a request after its folder: preset, ffmpeg and sections.
Result<NewJobRequest> check_after_folder(NewJobRequest request, bool ffmpeg_available) {
    auto preset = normalize_preset(request.preset);
    if (!preset) return fail(std::move(preset.error()));
    request.preset = std::move(*preset);

    auto custom = parse_custom_preset(request.preset);
    if (custom && custom->audio && !ffmpeg_available) {
        return fail(
            new_app_error("ffmpeg_missing", "自定义“视频+音频”需要 ffmpeg 合并，请先在设置页指定 ffmpeg"));
    }
    if (uses_ffmpeg_options(request.options) && !ffmpeg_available) {
        return fail(new_app_error("ffmpeg_missing",
                                  "字幕/封面/元数据/章节嵌入或片段剪辑需要 ffmpeg，请先在设置页指定 ffmpeg"));
    }
    auto sections = parse_sections(request.options.sections);
    if (!sections) return fail(std::move(sections.error()));
    // yt-dlp would download the whole video under the range's name and call it done.
    if (request.duration && std::isfinite(*request.duration) && *request.duration > 0) {
        for (const auto& range : *sections) {
            if (static_cast<double>(range.start) >= *request.duration)
                return fail(with_detail(
                    new_app_error("invalid_sections", "片段的开始时间超出了视频时长"),
                    fmt::format("{}-{} starts at or after the end of the video ({} s)", range.start,
                                range.end, static_cast<std::uint64_t>(*request.duration))));
        }
    }
    return request;
}

// Creates the folder on the user's path: it may sit on a mount that does not
// answer, so the call waits at most kPathAnswerLimit.
asio::awaitable<Result<void>> create_output_dir(Runtime& runtime, std::string folder) {
    // Named, not temporaries of the co_await: g++ 12 destroys those twice.
    auto create = [folder] { return ensure_output_dir(folder); };
    std::string path = folder;
    auto created = co_await run_on_path(runtime, BlockingKind::folder_check, std::move(path),
                                        kPathAnswerLimit, std::move(create));
    if (!created)
        co_return fail(with_detail(new_app_error("invalid_output_dir", "下载目录不可用"),
                                   describe_stall(folder, created.error(), kPathAnswerLimit)));
    co_return std::move(*created);
}

// Everything the requests must pass before anything is written, one request
// after another; each folder is created on the way (once per call), after
// the checks of its own text.
asio::awaitable<Result<std::vector<PreparedJob>>> prepare_all(Runtime& runtime,
                                                              std::vector<NewJobRequest> requests,
                                                              bool ffmpeg_available) {
    std::vector<PreparedJob> prepared;
    prepared.reserve(requests.size());
    std::set<std::string> created;
    for (auto& request : requests) {
        if (auto limited = limit_request_texts(request); !limited) co_return fail(std::move(limited.error()));
        auto link = normalize_link(request.url);
        if (!link) co_return fail(std::move(link.error()));
        request.url = std::move(*link);
        auto folder = resolve_output_dir(request.output_dir);
        if (!folder) co_return fail(std::move(folder.error()));
        // A folder every download would refuse is refused before it is made.
        if (auto room = check_room_for_names(*folder); !room) co_return fail(std::move(room.error()));
        if (!created.contains(*folder)) {
            std::string where =
                *folder;  // named, not a temporary of the co_await: g++ 12 destroys those twice
            if (auto made = co_await create_output_dir(runtime, std::move(where)); !made)
                co_return fail(std::move(made.error()));
            created.insert(*folder);
        }
        request.output_dir = std::move(*folder);

        auto normal = check_after_folder(std::move(request), ffmpeg_available);
        if (!normal) co_return fail(std::move(normal.error()));
        std::string options_json = serialize_download_options(normal->options);
        prepared.push_back(PreparedJob{new_job_id(), std::move(*normal), std::move(options_json)});
    }
    co_return prepared;
}

Result<void> insert_all(Connection& connection, const std::vector<PreparedJob>& jobs) {
    auto transaction = Transaction::begin_immediate(connection);
    if (!transaction) return fail(std::move(transaction.error()));
    const std::int64_t batch_start = now_millis();
    for (std::size_t position = 0; position < jobs.size(); ++position) {
        const PreparedJob& job = jobs[position];
        const NewJobRequest& r = job.request;
        auto inserted = connection.execute(
            kInsertJob, {job.id, r.url, r.title, r.uploader, r.thumbnail, r.duration, r.preset, r.output_dir,
                         job.options_json, "queued", batch_start + static_cast<std::int64_t>(position)});
        if (!inserted) return fail(std::move(inserted.error()));
    }
    return transaction->commit();
}

Result<std::vector<Job>> read_back(Connection& connection, const std::vector<std::string>& ids) {
    auto rows = connection.fetch_all(kGetJobsInOrder, {nlohmann::json(ids).dump()});
    if (!rows) return fail(std::move(rows.error()));
    // A row just committed and gone again: a job removed in between.
    if (rows->size() != ids.size()) return fail(new_app_error("db_error", "任务写入后无法读取"));
    std::vector<Job> jobs;
    jobs.reserve(rows->size());
    for (const auto& row : *rows) {
        auto job = job_from_row(row);
        if (!job) return fail(std::move(job.error()));
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

// The batch in one transaction, then read back in one statement on the same
// connection. An error of the read-back leaves the committed rows queued.
Result<std::vector<Job>> insert_and_read_back(Connection& connection, const std::vector<PreparedJob>& jobs) {
    if (auto inserted = insert_all(connection, jobs); !inserted) return fail(std::move(inserted.error()));
    std::vector<std::string> ids;
    ids.reserve(jobs.size());
    for (const auto& job : jobs) ids.push_back(job.id);
    return read_back(connection, ids);
}

asio::awaitable<bool> ffmpeg_available(AppHandle& app, const DbPool& db) {
    auto settings = co_await read_settings(db);
    std::optional<std::string> path = settings ? settings->ffmpeg_path : default_settings().ffmpeg_path;
    // The probe waits for a child process: keep it off the runtime's workers.
    auto probe = [path, tools = tool_environment(app)] { return probe_ffmpeg(path, tools).available; };
    co_return co_await run_blocking(app.runtime().blocking(BlockingKind::tool_check), std::move(probe));
}

}  // namespace

std::string new_job_id() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("the system random number generator failed");
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

asio::awaitable<Result<std::vector<Job>>> enqueue_request(std::shared_ptr<JobQueue> queue, AppHandle& app,
                                                          std::vector<NewJobRequest> requests) {
    if (requests.empty()) co_return fail(new_app_error("empty_batch", "请至少选择一个播放列表条目"));
    DbPool db = queue->db();

    bool available = false;
    for (const auto& request : requests) {
        if (needs_ffmpeg(request)) {
            available = co_await ffmpeg_available(app, db);
            break;
        }
    }

    auto prepared = co_await prepare_all(app.runtime(), std::move(requests), available);
    if (!prepared) co_return fail(std::move(prepared.error()));
    auto jobs = co_await db.run(
        [](Connection& connection, const std::vector<PreparedJob>& jobs) {
            return insert_and_read_back(connection, jobs);
        },
        std::move(*prepared));
    if (!jobs) co_return fail(std::move(jobs.error()));

    for (const auto& job : *jobs) (void)app.emit("job:added", to_json(job));
    queue->wake();
    co_return std::move(*jobs);
}

}  // namespace vexa
