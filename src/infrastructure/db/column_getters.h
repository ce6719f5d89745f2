#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/db/column.h"
#include "models/app_error.h"

namespace vexa {

// The getters of a result row, by name or by a column found once. `Row`
// derives from it with `get<T>`, reading its copied values; `StatementRow`
// reads the statement in place.
//
// A getter fails with db_error when the column is missing, holds NULL where a
// value is required, or holds another storage class than the one asked for.
template <class Derived>
class ColumnGetters {
  public:
    Column column(std::string_view name) const { return find_column(self().column_names(), name); }

    Result<std::string> text(std::string_view name) const { return text(column(name)); }
    Result<std::optional<std::string>> optional_text(std::string_view name) const {
        return optional_text(column(name));
    }
    Result<std::int64_t> integer(std::string_view name) const { return integer(column(name)); }
    Result<std::optional<std::int64_t>> optional_integer(std::string_view name) const {
        return optional_integer(column(name));
    }
    Result<double> real(std::string_view name) const { return real(column(name)); }
    Result<std::optional<double>> optional_real(std::string_view name) const {
        return optional_real(column(name));
    }

    Result<std::string> text(const Column& column) const {
        return require(optional_text(column), column, "TEXT");
    }
    Result<std::optional<std::string>> optional_text(const Column& column) const {
        return self().template get<std::string>(column, "TEXT");
    }
    Result<std::int64_t> integer(const Column& column) const {
        return require(optional_integer(column), column, "INTEGER");
    }
    Result<std::optional<std::int64_t>> optional_integer(const Column& column) const {
        return self().template get<std::int64_t>(column, "INTEGER");
    }
    Result<double> real(const Column& column) const { return require(optional_real(column), column, "REAL"); }
    Result<std::optional<double>> optional_real(const Column& column) const {
        return self().template get<double>(column, "REAL");
    }

  private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }

    template <class T>
    static Result<T> require(Result<std::optional<T>> value, const Column& column, const char* wanted) {
        if (!value) return fail(std::move(value.error()));
        if (!*value) return fail(unexpected_storage(column.name, wanted, "NULL"));
        return std::move(**value);
    }
};

}  // namespace vexa
