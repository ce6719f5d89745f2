#include "commands/job_commands.h"

namespace vexa {

CommandResult reveal_path_command(AppHandle&, const nlohmann::ordered_json&) { return not_built("reveal_path"); }

CommandResult reveal_job_log_command(AppHandle&, const nlohmann::ordered_json&) { return not_built("reveal_job_log"); }

asio::awaitable<CommandResult> list_jobs_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("list_jobs");
}

asio::awaitable<CommandResult> cancel_job_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("cancel_job");
}

asio::awaitable<CommandResult> retry_job_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("retry_job");
}

asio::awaitable<CommandResult> remove_job_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("remove_job");
}

asio::awaitable<CommandResult> clear_finished_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("clear_finished");
}

}  // namespace vexa
