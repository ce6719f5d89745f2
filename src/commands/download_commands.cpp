#include "commands/download_commands.h"

namespace vexa {

asio::awaitable<CommandResult> probe_media_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("probe_media");
}

asio::awaitable<CommandResult> enqueue_job_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("enqueue_job");
}

asio::awaitable<CommandResult> enqueue_jobs_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("enqueue_jobs");
}

}  // namespace vexa
