#pragma once

#include <asio/awaitable.hpp>

#include "infrastructure/db/db_pool.h"
#include "infrastructure/runtime/blocking_call.h"
#include "models/app_error.h"
#include "models/settings.h"

namespace vexa {

// The only writer of table `settings`: normalises and validates `settings`
// (normalize_settings), creates the download folder, checks a chosen ffmpeg
// with "-version", then writes all 17 rows in one transaction. Answers the
// record as stored. On any failure nothing is written (a folder it created
// stays). The folder and the ffmpeg check run on `blocking`.
asio::awaitable<Result<Settings>> persist_settings(DbPool pool, BlockingExecutor blocking, Settings settings);

}  // namespace vexa
