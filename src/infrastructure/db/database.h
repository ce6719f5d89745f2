#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>

#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"

namespace vexa {

// Opens (creating when missing) the database file: its folder is created with
// mode 0700, a new file gets mode 0600, the pool opens its first connection,
// the schema script runs and the one migration is applied.
//
// Fails with db_dir_failed "无法创建数据目录" when the folder cannot be made,
// and with db_error for everything else. A file that is not a database is
// never touched.
asio::awaitable<Result<DbPool>> open_database(std::filesystem::path path);

}  // namespace vexa
