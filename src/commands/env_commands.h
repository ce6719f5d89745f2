#pragma once

#include "commands/command_result.h"

namespace vexa {

// The environment report, the yt-dlp release check and upgrade, the tool installers and the ffmpeg check.
asio::awaitable<CommandResult> validate_ffmpeg_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> check_environment_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> check_engine_update_command(AppHandle& app, nlohmann::ordered_json args);
// What the start-up release check found, or null before it has ended.
asio::awaitable<CommandResult> last_engine_check_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> upgrade_engine_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> install_ffmpeg_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> install_deno_command(AppHandle& app, nlohmann::ordered_json args);

}  // namespace vexa
