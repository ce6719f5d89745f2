#include "services/download/output_gate.h"

#include <algorithm>
#include <chrono>

#include "infrastructure/runtime/backoff.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "services/app/app_handle.h"
#include "services/jobs/file_holders.h"
#include "services/jobs/job_files.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

constexpr auto kBusyNameRecheck = std::chrono::milliseconds(250);

// Whose the file and the partial files under the name are, by the other
// jobs' records and the job's own.
GateVerdict judge(const Job& job, const std::string& video, const std::string& path, const NameOnDisk& disk,
                  const std::vector<Job>& others) {
    const std::string prefix = name_prefix(path);
    bool known = false;
    for (const auto& other : others) {
        // Kept away from anything another video's job may hold; taken as this
        // video's only what its job holds exactly as it was written.
        const bool partials = disk.leftovers && holds_download_with_prefix(other, prefix);
        const bool file = disk.file && holds_file(other, path, disk.file, FileMatch::same_inode);
        if (!partials && !file) continue;
        if (!same_video(other, video, job.url)) return GateVerdict::rename;
        if (partials || holds_file(other, path, disk.file, FileMatch::exact)) known = true;
    }
    if (disk.file && holds_file(job, path, disk.file)) known = true;
    if (disk.leftovers && holds_download_with_prefix(job, prefix)) known = true;
    return known ? GateVerdict::go : GateVerdict::rename;
}

}  // namespace

asio::awaitable<GateVerdict> pass_output_gate(JobQueue& queue, AppHandle& app, const Job& job,
                                              const std::string& video, const std::string& real_path,
                                              const JobControl& control,
                                              const std::function<void()>& waiting) {
    auto& reservations = queue.file_reservations();
    for (bool first = true;; first = false) {
        auto outcome = reservations.reserve(real_path, job.id, video);
        if (outcome == FileReservations::Outcome::other_video_busy) co_return GateVerdict::rename;
        if (outcome == FileReservations::Outcome::reserved) break;
        if (control.cancelled()) co_return GateVerdict::go;  // the run is being killed
        if (first && waiting) waiting();
        co_await sleep_for(kBusyNameRecheck);
    }

    auto look = [real_path] { return look_at_name(real_path); };
    NameOnDisk disk = co_await run_blocking(app.runtime().blocking(BlockingKind::download), std::move(look));
    if (!disk.file && !disk.leftovers) co_return GateVerdict::go;

    FileQuery query{job.id, {real_path}, {name_prefix(real_path)}};
    auto others = co_await find_file_holders(queue.db(), std::move(query));
    // Without the records nobody can tell whose the files are: never write into them.
    GateVerdict verdict = others ? judge(job, video, real_path, disk, *others) : GateVerdict::rename;
    if (verdict == GateVerdict::rename) reservations.release(real_path, job.id);
    co_return verdict;
}

}  // namespace vexa
