#pragma once

#include <asio/awaitable.hpp>

#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/settings.h"
#include "services/settings/settings_write_order.h"

namespace vexa {

class Runtime;

// Everything a save does before it writes: normalises and validates
// `settings` (normalize_settings), creates the download folder and checks a
// chosen ffmpeg with "-version". Answers the record to store. The folder and
// the ffmpeg check run on the runtime's blocking pool; a folder, or an ffmpeg
// file, that does not answer in time fails the check, and a save whose check
// failed never writes, then or later. Writes nothing itself (a folder it
// created stays).
asio::awaitable<Result<Settings>> check_settings(Runtime& runtime, Settings settings);

// Writes all 17 rows of `settings`, as check_settings answered it, in one
// transaction, and marks the turn's change as landed once committed. On a
// failure nothing is written. Only a writer holding its turn may write.
asio::awaitable<Result<void>> write_settings_rows(DbPool pool, SettingsWriteOrder::Turn& turn,
                                                  const Settings& settings);

// The whole store of `settings` for a writer made at `ticket`: check_settings,
// then the writer's turn, then write_settings_rows. Answers the record as
// stored. Refused with settings_superseded, writing nothing, when a writer
// made after `ticket` landed first.
asio::awaitable<Result<Settings>> persist_settings(DbPool pool, Runtime& runtime, SettingsWriteOrder& order,
                                                   SettingsWriteOrder::Ticket ticket, Settings settings);

}  // namespace vexa
