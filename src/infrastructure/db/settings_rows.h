#pragma once

#include <functional>
#include <map>
#include <string>

#include "infrastructure/db/connection.h"
#include "models/app_error.h"

namespace vexa {

// The rows of table `settings`: field key to the stored JSON value text,
// exactly as written.
using StoredSettings = std::map<std::string, std::string, std::less<>>;

// Reads every row of `settings`. A row whose key or value is not UTF-8 text
// (NULL, a number, a BLOB, broken bytes) fails the whole read with db_error,
// so a damaged table never yields half a record.
Result<StoredSettings> fetch_settings_rows(Connection& connection);

}  // namespace vexa
