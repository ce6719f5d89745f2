/*
 * Reads typed values from the statement's current row for StatementRow, with the same
 * storage-class checks a copied Row makes. NULL becomes an empty optional, and a matching storage
 * class gives the value. Any other class fails with the column's name, the wanted type and the
 * class found. Only std::string, std::int64_t and double are instantiated here, at the end of the
 * file.
 */
#include "infrastructure/db/statement_row.h"

#include <sqlite3.h>

#include <type_traits>

namespace vexa {
namespace {

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "INTEGER";
        case SQLITE_FLOAT:
            return "REAL";
        case SQLITE_TEXT:
            return "TEXT";
        case SQLITE_BLOB:
            return "BLOB";
        default:
            return "NULL";
    }
}

}  // namespace

template <class T>
Result<std::optional<T>> StatementRow::get(const Column& column, const char* wanted) const {
    // A column whose position was not found by name, or lies beyond this result's columns, fails
    // as missing instead of reading out of range.
    if (!column.position || *column.position >= columns_->size()) return fail(missing_column(column.name));
    const int index = static_cast<int>(*column.position);
    const int type = sqlite3_column_type(statement_, index);
    // NULL is checked before the type branches, so it reads as absent for every type.
    if (type == SQLITE_NULL) return std::optional<T>();
    if constexpr (std::is_same_v<T, std::string>) {
        if (type == SQLITE_TEXT) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
            return std::optional<T>(
                std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index))));
        }
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (type == SQLITE_INTEGER) return std::optional<T>(sqlite3_column_int64(statement_, index));
    } else {
        static_assert(std::is_same_v<T, double>);
        if (type == SQLITE_FLOAT) return std::optional<T>(sqlite3_column_double(statement_, index));
    }
    // No conversion between classes is made. For example, a value stored as INTEGER 3 and asked
    // for as double fails here.
    return fail(unexpected_storage(column.name, wanted, storage_class_name(type)));
}

template Result<std::optional<std::string>> StatementRow::get(const Column&, const char*) const;
template Result<std::optional<std::int64_t>> StatementRow::get(const Column&, const char*) const;
template Result<std::optional<double>> StatementRow::get(const Column&, const char*) const;

}  // namespace vexa
