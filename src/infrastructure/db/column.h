#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/app_error.h"

namespace vexa {

// A result column picked by name once, then read by position from each row of
// the same statement. No position when the statement has no such column:
// reading it then fails as reading the missing name does.
struct Column {
    std::string_view name;
    std::optional<std::size_t> position;
};

// The first of `names` called `name`.
Column find_column(const std::vector<std::string>& names, std::string_view name);

// The errors of reading one column, the same for every kind of row.
AppError missing_column(std::string_view column);
AppError unexpected_storage(std::string_view column, const char* wanted, const char* found);

}  // namespace vexa
