#pragma once

#include <memory>
#include <nlohmann/json.hpp>

#include "lib/command_request.h"

namespace vexa {

class AppHandle;

// For the end-to-end tests only: sends the events the page asks for from a
// worker thread, as the core sends its own. `event` names them; `payload` is
// one event's payload, or `payloads` (at most 1000) one event per element.
void handle_test_emit(AppHandle& app, const nlohmann::ordered_json& args,
                      std::shared_ptr<CommandReply> reply);

}  // namespace vexa
