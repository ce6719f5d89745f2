#pragma once

#include "commands/command_result.h"

namespace vexa {

// The job commands and the reveal commands.
// The reveal commands answer once the file manager has taken the request.
asio::awaitable<CommandResult> reveal_path_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> reveal_job_log_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<TextCommandResult> list_jobs_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> cancel_job_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> retry_job_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> remove_job_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> clear_finished_command(AppHandle& app, nlohmann::ordered_json args);

}  // namespace vexa
