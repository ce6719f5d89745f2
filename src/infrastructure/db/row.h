#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/db/sql_value.h"
#include "models/app_error.h"

namespace vexa {

// One result row, copied out of the statement so that it can leave the
// connection's thread. Columns are read by name, never by position.
//
// A getter fails with db_error when the column is missing, holds NULL where a
// value is required, or holds another storage class than the one asked for.
class Row {
  public:
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<SqlValue> values);

    Result<std::string> text(std::string_view column) const;
    Result<std::optional<std::string>> optional_text(std::string_view column) const;
    Result<std::int64_t> integer(std::string_view column) const;
    Result<std::optional<std::int64_t>> optional_integer(std::string_view column) const;
    Result<double> real(std::string_view column) const;
    Result<std::optional<double>> optional_real(std::string_view column) const;

    // The raw value, or nothing when the row has no such column.
    const SqlValue* find(std::string_view column) const;

  private:
    template <class T>
    Result<std::optional<T>> get(std::string_view column, const char* wanted) const;

    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<SqlValue> values_;
};

}  // namespace vexa
