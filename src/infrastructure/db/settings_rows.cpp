/*
 * Loads the settings table into a map from key to stored text. Both columns of each row must be
 * valid UTF-8 text before the row is kept, and the first row that fails ends the read with its
 * error.
 */
#include "infrastructure/db/settings_rows.h"

#include <fmt/format.h>

#include <string_view>

#include "models/text.h"

namespace vexa {
namespace {

Result<std::string> utf8_column(const Row& row, std::string_view column) {
    auto text = row.text(column);
    if (!text) return fail(std::move(text.error()));
    // A TEXT value can still hold bytes that are not UTF-8, because SQLite does not check text on
    // write. Such a row fails here instead of reaching the map.
    if (!is_valid_utf8(*text))
        return fail(
            map_db_error(fmt::format("error occurred while decoding column \"{}\": invalid utf-8", column)));
    return text;
}

}  // namespace

Result<StoredSettings> fetch_settings_rows(Connection& connection) {
    auto rows = connection.fetch_all("SELECT key, value FROM settings");
    if (!rows) return fail(std::move(rows.error()));

    StoredSettings stored;
    for (const Row& row : *rows) {
        auto key = utf8_column(row, "key");
        if (!key) return fail(std::move(key.error()));
        auto value = utf8_column(row, "value");
        if (!value) return fail(std::move(value.error()));
        stored.insert_or_assign(std::move(*key), std::move(*value));
    }
    return stored;
}

}  // namespace vexa
