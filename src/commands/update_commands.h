/*
 * Declares the version information command, which answers synchronously, and the four self-update
 * commands, which are coroutines that each take the app and their JSON arguments by value.
 */
#pragma once

#include "commands/command_result.h"

namespace vexa {

// The version information and the self-update commands.
CommandResult app_info_command(AppHandle& app, const nlohmann::ordered_json& args);
asio::awaitable<CommandResult> app_update_check_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> app_update_pending_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> app_update_download_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> app_update_install_command(AppHandle& app, nlohmann::ordered_json args);

}  // namespace vexa
