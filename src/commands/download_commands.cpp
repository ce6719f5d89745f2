#include "commands/download_commands.h"

#include "commands/not_built.h"

namespace vexa {

asio::awaitable<CommandResult> probe_media_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "probe_media", args);
}

asio::awaitable<CommandResult> enqueue_job_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "enqueue_job", args);
}

asio::awaitable<CommandResult> enqueue_jobs_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "enqueue_jobs", args);
}

}  // namespace vexa
