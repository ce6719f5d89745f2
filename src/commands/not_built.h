#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/command_result.h"

namespace vexa {

class AppHandle;

// The answer of a command whose body is not part of this build yet. Its
// shared states and arguments are taken first, in the order and with the
// checks of the real body, so the page meets the same argument and state
// errors now as later; only a request that passes them gets
// `not_implemented`.
CommandResult not_built(AppHandle& app, std::string_view command, const nlohmann::ordered_json& args);

}  // namespace vexa
