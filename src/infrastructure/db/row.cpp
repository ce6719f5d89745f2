#include "infrastructure/db/row.h"

#include <fmt/format.h>

namespace vexa {
namespace {

const char* storage_class_name(const SqlValue& value) {
    constexpr const char* kNames[] = {"NULL", "INTEGER", "REAL", "TEXT", "BLOB"};
    return kNames[value.index()];
}

}  // namespace

Row::Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<SqlValue> values)
    : columns_(std::move(columns)), values_(std::move(values)) {}

const SqlValue* Row::find(std::string_view column) const {
    for (std::size_t i = 0; i < columns_->size() && i < values_.size(); ++i)
        if ((*columns_)[i] == column) return &values_[i];
    return nullptr;
}

template <class T>
Result<std::optional<T>> Row::get(std::string_view column, const char* wanted) const {
    const SqlValue* value = find(column);
    if (value == nullptr) return fail(map_db_error(fmt::format("no column found for name: {}", column)));
    if (std::holds_alternative<std::monostate>(*value)) return std::optional<T>();
    if (const T* held = std::get_if<T>(value)) return std::optional<T>(*held);
    return fail(map_db_error(fmt::format("error occurred while decoding column \"{}\": expected {}, found {}",
                                         column, wanted, storage_class_name(*value))));
}

namespace {

template <class T>
Result<T> require(Result<std::optional<T>> value, std::string_view column, const char* wanted) {
    if (!value) return fail(std::move(value.error()));
    if (!*value)
        return fail(map_db_error(fmt::format(
            "error occurred while decoding column \"{}\": expected {}, found NULL", column, wanted)));
    return std::move(**value);
}

}  // namespace

Result<std::optional<std::string>> Row::optional_text(std::string_view column) const {
    return get<std::string>(column, "TEXT");
}

Result<std::string> Row::text(std::string_view column) const {
    return require(optional_text(column), column, "TEXT");
}

Result<std::optional<std::int64_t>> Row::optional_integer(std::string_view column) const {
    return get<std::int64_t>(column, "INTEGER");
}

Result<std::int64_t> Row::integer(std::string_view column) const {
    return require(optional_integer(column), column, "INTEGER");
}

Result<std::optional<double>> Row::optional_real(std::string_view column) const {
    return get<double>(column, "REAL");
}

Result<double> Row::real(std::string_view column) const {
    return require(optional_real(column), column, "REAL");
}

}  // namespace vexa
