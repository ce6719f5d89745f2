#pragma once

#include "commands/command_result.h"

namespace vexa {

// The settings commands and the system proxy lookup.
CommandResult detect_system_proxy_command(AppHandle& app, const nlohmann::ordered_json& args);
asio::awaitable<CommandResult> get_settings_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> save_settings_command(AppHandle& app, nlohmann::ordered_json args);
asio::awaitable<CommandResult> reset_settings_command(AppHandle& app, nlohmann::ordered_json args);

}  // namespace vexa
