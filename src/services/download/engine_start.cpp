#include "services/download/engine_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "infrastructure/process/process_error.h"
#include "infrastructure/process/unique_fd.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/locate_engine.h"
#include "services/app/app_handle.h"
#include "services/download/attempt_setup.h"
#include "services/download/job_folder.h"
#include "services/download/unless_cancelled.h"
#include "services/queue/job_control.h"

namespace vexa {
namespace {

using Clock = std::chrono::steady_clock;

// yt-dlp's start, begun at `began`, could not get into the job's folder
// (`real`, where it lies) and was silent there for the start limit: the
// folder is known not to answer until a look that enters it as the start did
// is answered, so the next starts into it are refused at once and the queue
// moves on.
AppError folder_not_entered(Runtime& runtime, const std::string& folder, const std::string& real,
                            Clock::time_point began, std::chrono::milliseconds limit) {
    mark_until_answered(runtime, BlockingKind::download, real, began,
                        [real] { (void)::access(real.c_str(), X_OK); });
    return job_folder_not_entered(folder, limit);
}

}  // namespace

asio::awaitable<std::optional<Result<ChildProcess>>> start_engine(AppHandle& app, const JobControl& control,
                                                                  const AttemptSetup& setup,
                                                                  std::vector<std::string> args) {
    const std::string& engine = *setup.tools.engine.path;
    ProcessLaunch launch;
    launch.program = engine;
    launch.args = std::move(args);
    launch.die_with_parent = true;
    launch.environment_changes = setup.proxy->environment();
    const auto limit = launch.start_limit;
    // A start given up on may go on a while: it holds the folder of its own.
    auto folder = std::make_shared<UniqueFd>(::fcntl(setup.folder.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!*folder) co_return Result<ChildProcess>(fail(os_process_error(kSpawnFailed, errno)));
    launch.working_directory = folder->get();
    const auto began = Clock::now();
    auto start = [pool = app.runtime().blocking(BlockingKind::download), launch = std::move(launch),
                  stop = control.stop_token(), folder]() mutable {
        return run_blocking(
            pool, [launch = std::move(launch), stop, folder] { return spawn_process(launch, stop); });
    };
    auto started = co_await unless_cancelled(control, std::move(start));
    if (!started) co_return std::nullopt;
    Result<ChildProcess>& spawned = *started;
    if (spawned) co_return std::move(spawned);
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    AppError error =
        spawned.error().code == kStartUnanswered
            ? engine_unanswered_failure(spawned.error().detail.value_or(engine))
        : spawned.error().code == kFolderUnanswered
            ? folder_not_entered(app.runtime(), setup.run_job.output_dir, setup.folder.real, began, limit)
            : with_detail(new_app_error("spawn_failed", "无法启动 yt-dlp"),
                          spawned.error().detail.value_or(""));
    co_return Result<ChildProcess>(fail(std::move(error)));
}

}  // namespace vexa
