#pragma once

#include <asio/awaitable.hpp>

#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/settings.h"

namespace vexa {

// The defaults, with the download folder worked out anew from the
// environment: default_download_dir().
Settings default_settings();

// Rebuilds the record from the stored rows; a field whose row is missing or
// unusable keeps its default. Fails with db_error only when the table cannot
// be read.
asio::awaitable<Result<Settings>> read_settings(DbPool pool);

// `read_settings` for callers that must always get a record: a failure is
// written to standard error ("load settings failed, using defaults: {}") and
// the defaults are returned.
asio::awaitable<Settings> load_settings(DbPool pool);

}  // namespace vexa
