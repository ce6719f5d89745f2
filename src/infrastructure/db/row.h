#pragma once

#include <memory>
#include <string>
#include <vector>

#include "infrastructure/db/column_getters.h"
#include "infrastructure/db/sql_value.h"

namespace vexa {

// One result row, copied out of the statement so that it can leave the
// connection's thread. Columns are read by name (or by a column found by name
// once), never by a position written in the code.
class Row : public ColumnGetters<Row> {
  public:
    Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<SqlValue> values);

    // The column names, shared by the rows of one statement.
    const std::shared_ptr<const std::vector<std::string>>& columns() const { return columns_; }
    const std::vector<std::string>& column_names() const { return *columns_; }

  private:
    friend class ColumnGetters<Row>;

    template <class T>
    Result<std::optional<T>> get(const Column& column, const char* wanted) const;

    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<SqlValue> values_;
};

}  // namespace vexa
