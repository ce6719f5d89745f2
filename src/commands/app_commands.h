#pragma once

#include "commands/command_result.h"

namespace vexa {

// Stops every running job and ends the program with exit code 0.
CommandResult app_quit_command(AppHandle& app, const nlohmann::ordered_json& args);

}  // namespace vexa
