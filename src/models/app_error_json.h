#pragma once

#include <nlohmann/json.hpp>

#include "models/app_error.h"

namespace vexa {

// An error inside a record (a job's `error`): keys code, message, detail.
nlohmann::ordered_json to_json(const AppError& error);

// The value with which a failing command rejects the page's request. Its keys
// come in name order (code, detail, message); detail is null when absent.
nlohmann::ordered_json app_error_to_json(const AppError& error);

}  // namespace vexa
