#pragma once

#include <asio/awaitable.hpp>

#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/settings.h"
#include "services/app/app_handle.h"

namespace vexa {

// Stores `wanted` and puts its concurrency and shortcut into effect. A
// rejected save leaves the stored settings, the queue's limit and the
// registered shortcut as they were: the new shortcut is registered before
// anything is written, and the previous one comes back when the write fails.
asio::awaitable<Result<Settings>> save_settings(AppHandle& app, DbPool db, Settings wanted);

// Deletes every stored setting, puts the default concurrency into effect and
// leaves no shortcut registered. Answers the defaults.
asio::awaitable<Result<Settings>> reset_settings(AppHandle& app, DbPool db);

}  // namespace vexa
