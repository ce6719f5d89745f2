#include "services/jobs/name_owner.h"

#include <vector>

#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "services/app/app_handle.h"
#include "services/jobs/file_holders.h"
#include "services/jobs/job_files.h"
#include "services/queue/job_queue.h"

namespace vexa {
namespace {

// Whose the file and the partial files under the name are, by the other
// jobs' records and the job's own.
NameOwner judge(const Job& job, const std::string& video, const std::string& path, const NameOnDisk& disk,
                const std::vector<Job>& others) {
    const std::string prefix = name_prefix(path);
    bool known = false;
    for (const auto& other : others) {
        // Kept away from anything another video's job may hold; taken as this
        // video's only what its job holds exactly as it was written.
        const bool partials = disk.leftovers && holds_download_with_prefix(other, prefix);
        const bool file = disk.file && holds_file(other, path, disk.file, FileMatch::same_inode);
        if (!partials && !file) continue;
        if (!same_video(other, video, job.url)) return NameOwner::other_video;
        if (partials || holds_file(other, path, disk.file, FileMatch::exact)) known = true;
    }
    if (disk.file && holds_file(job, path, disk.file)) known = true;
    if (disk.leftovers && holds_download_with_prefix(job, prefix)) known = true;
    return known ? NameOwner::this_video : NameOwner::unknown;
}

}  // namespace

asio::awaitable<NameOwner> owner_of_name(JobQueue& queue, AppHandle& app, const Job& job,
                                         const std::string& video, const std::string& real_path) {
    auto look = [real_path] { return look_at_name(real_path); };
    NameOnDisk disk = co_await run_blocking(app.runtime().blocking(BlockingKind::download), std::move(look));
    if (!disk.file && !disk.leftovers) co_return NameOwner::nobody;

    FileQuery query{job.id, {real_path}, {name_prefix(real_path)}};
    auto others = co_await find_file_holders(queue.db(), std::move(query));
    // Without the records nobody can tell whose the files are.
    if (!others) co_return NameOwner::unknown;
    co_return judge(job, video, real_path, disk, *others);
}

}  // namespace vexa
