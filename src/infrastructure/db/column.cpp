/*
 * Locates a result column by name with a linear scan that keeps the first match, and builds the
 * database errors for a missing column or a wrong storage class, both routed through map_db_error.
 */
#include "infrastructure/db/column.h"

#include <fmt/format.h>

namespace vexa {

Column find_column(const std::vector<std::string>& names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return {name, i};
    return {name, std::nullopt};
}

AppError missing_column(std::string_view column) {
    return map_db_error(fmt::format("no column found for name: {}", column));
}

AppError unexpected_storage(std::string_view column, const char* wanted, const char* found) {
    return map_db_error(fmt::format("error occurred while decoding column \"{}\": expected {}, found {}",
                                    column, wanted, found));
}

}  // namespace vexa
