#pragma once

#include <memory>
#include <string>
#include <vector>

#include "infrastructure/db/column_getters.h"

struct sqlite3_stmt;

namespace vexa {

// The row a statement stands on, read in place instead of copied into a
// `Row`: valid only while the visit that receives it runs. Reads and fails as
// a `Row` of the same values does.
class StatementRow : public ColumnGetters<StatementRow> {
  public:
    StatementRow(sqlite3_stmt* statement, std::shared_ptr<const std::vector<std::string>> columns)
        : statement_(statement), columns_(std::move(columns)) {}

    // The column names, shared by the rows of one use of the statement.
    const std::shared_ptr<const std::vector<std::string>>& columns() const { return columns_; }
    const std::vector<std::string>& column_names() const { return *columns_; }

  private:
    friend class ColumnGetters<StatementRow>;

    template <class T>
    Result<std::optional<T>> get(const Column& column, const char* wanted) const;

    sqlite3_stmt* statement_;
    std::shared_ptr<const std::vector<std::string>> columns_;
};

}  // namespace vexa
