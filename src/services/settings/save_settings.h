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
// Saves and resets take effect in the order they were made
// (SettingsWriteOrder): a save still checking its folder or ffmpeg when a
// newer change lands is refused with settings_superseded.
asio::awaitable<Result<Settings>> save_settings(AppHandle& app, DbPool db, Settings wanted);

// Deletes every stored setting, puts the default concurrency into effect and
// leaves no shortcut registered. Answers the defaults. Refused with
// settings_superseded when a change made after it landed first.
asio::awaitable<Result<Settings>> reset_settings(AppHandle& app, DbPool db);

}  // namespace vexa
