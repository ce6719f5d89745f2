/*
 * Holds one result row as shared column names plus values. get<T> returns the value at a Column's
 * position as an optional: NULL gives an empty optional, and a different storage class gives an
 * error naming the wanted and found classes. Explicit instantiations cover text, integer and real.
 */
#include "infrastructure/db/row.h"

namespace vexa {
namespace {

const char* storage_class_name(const SqlValue& value) {
    // Indexed by the SqlValue variant index, so this order must match the order of its
    // alternatives.
    constexpr const char* kNames[] = {"NULL", "INTEGER", "REAL", "TEXT", "BLOB"};
    return kNames[value.index()];
}

}  // namespace

Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<SqlValue> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

template <class T>
Result<std::optional<T>> Row::get(const Column& column, const char* wanted) const {
    // A column that was not found, or a position past the row's values, fails as a missing column.
    if (!column.position || *column.position >= values_.size()) return fail(missing_column(column.name));
    const SqlValue& value = values_[*column.position];
    if (std::holds_alternative<std::monostate>(value)) return std::optional<T>();
    if (const T* held = std::get_if<T>(&value)) return std::optional<T>(*held);
    return fail(unexpected_storage(column.name, wanted, storage_class_name(value)));
}

template Result<std::optional<std::string>> Row::get(const Column&, const char*) const;
template Result<std::optional<std::int64_t>> Row::get(const Column&, const char*) const;
template Result<std::optional<double>> Row::get(const Column&, const char*) const;

}  // namespace vexa
