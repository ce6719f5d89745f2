#pragma once

#include "commands/command_result.h"

namespace vexa {

// The thumbnail cache.
asio::awaitable<CommandResult> get_thumbnail_command(AppHandle& app, nlohmann::ordered_json args);

}  // namespace vexa
