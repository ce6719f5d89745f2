#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/db/row.h"
#include "infrastructure/db/sql_value.h"
#include "infrastructure/db/statement_row.h"
#include "models/app_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vexa {

// One prepared statement (RAII over sqlite3_stmt). Each use binds its "?"
// parameters in order, steps to the end and resets, so a cached statement can
// be used again.
class Statement {
  public:
    static Result<Statement> prepare(sqlite3* db, const std::string& sql, bool persistent);

    Statement(Statement&&) noexcept = default;
    Statement& operator=(Statement&&) noexcept = default;

    // Runs to completion; returns the number of rows changed.
    Result<std::uint64_t> execute(const std::vector<SqlParam>& params);
    // Runs to completion and copies out every row; at most `limit` rows when given.
    Result<std::vector<Row>> fetch(const std::vector<SqlParam>& params,
                                   std::optional<std::size_t> limit = {});
    // Runs to completion and hands each row to `visit` as it is stepped, read
    // in place, so a long result is never held whole nor copied. The first
    // error `visit` returns stops the walk and is returned.
    Result<void> for_each_row(const std::vector<SqlParam>& params,
                              const std::function<Result<void>(const StatementRow&)>& visit);

  private:
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };

    Statement(sqlite3* db, sqlite3_stmt* statement);
    Result<void> bind(const std::vector<SqlParam>& params);
    std::shared_ptr<const std::vector<std::string>> column_names();
    std::vector<SqlValue> row_values(std::size_t count);

    sqlite3* db_;
    std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

// The database layer's error text for the last failure on `db`.
std::string sqlite_error_text(sqlite3* db, int code);

}  // namespace vexa
