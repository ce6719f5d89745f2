#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "infrastructure/db/db_pool.h"
#include "infrastructure/http/proxy.h"
#include "models/tool_records.h"

namespace vexa {

class AppHandle;

inline constexpr std::chrono::milliseconds kStartupEngineCheckDelay = std::chrono::seconds(3);

// The release status for the page: the channel and proxy of the stored
// settings, the version of the engine in use. Never fails.
asio::awaitable<EngineUpdateStatus> check_engine_update(AppHandle& app, DbPool db);

// The start-up task: after `delay`, checks the release of `engine_channel`
// through `proxy`, writes "engine update available: {} -> {}" when there is
// one, keeps the status in the app's state and emits engine:update-checked
// with it in every case.
asio::awaitable<void> startup_engine_check(AppHandle& app, std::string engine_channel, ResolvedProxy proxy,
                                           std::chrono::milliseconds delay = kStartupEngineCheckDelay);

}  // namespace vexa
