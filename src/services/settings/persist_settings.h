#pragma once

#include <asio/awaitable.hpp>

#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/settings.h"

namespace vexa {

class Runtime;

// The only writer of table `settings`: normalises and validates `settings`
// (normalize_settings), creates the download folder, checks a chosen ffmpeg
// with "-version", then writes all 17 rows in one transaction. Answers the
// record as stored. On any failure nothing is written (a folder it created
// stays). The folder and the ffmpeg check run on the runtime's blocking pool;
// a folder, or an ffmpeg file, that does not answer in time fails the save,
// and that save never writes afterwards.
asio::awaitable<Result<Settings>> persist_settings(DbPool pool, Runtime& runtime, Settings settings);

}  // namespace vexa
