#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "infrastructure/http/proxy.h"
#include "infrastructure/update/update_manager.h"
#include "models/app_error.h"

namespace vexa {

class AppHandle;

struct AppUpdateCheck {
    std::string current_version;
    std::string channel;
    std::string endpoint;
    std::optional<UpdateInfo> update;
};

nlohmann::ordered_json to_json(const AppUpdateCheck& check);

// The code of the check's answer when no update service is configured (the
// endpoint is empty): nothing is sent anywhere.
inline constexpr const char* kUpdateUnconfigured = "update_unconfigured";

// Asks the update endpoint for the channel's latest release (three attempts,
// 2 s and 4 s apart), remembers the answer in "state.json" and in the
// manager, and says which newer release is on offer. Only https is spoken:
// a plain endpoint and a redirect to http are refused.
asio::awaitable<Result<AppUpdateCheck>> check_for_update(AppHandle& app,
                                                         std::shared_ptr<UpdateManager> manager,
                                                         ResolvedProxy proxy, bool force);

}  // namespace vexa
