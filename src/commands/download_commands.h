#pragma once

#include "commands/command_result.h"

namespace vexa {

// The media probe and the enqueueing of jobs.
asio::awaitable<CommandResult> probe_media_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> enqueue_job_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> enqueue_jobs_command(AppHandle& app, nlohmann::ordered_json args);

}  // namespace vexa
