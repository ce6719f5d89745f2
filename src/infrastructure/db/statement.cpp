/*
 * Wraps sqlite3_stmt in a Statement that is prepared once and then used many times. Each use binds
 * its parameters and steps the statement, and ResetOnExit resets it on every way out. fetch copies
 * each row into a Row through row_values and column_value, while for_each_row hands the visitor a
 * StatementRow that reads the current row in place. Both read the column names after the first
 * step and share one name vector among that use's rows. SQLite failures become db errors that
 * carry sqlite_error_text.
 */
#include "infrastructure/db/statement.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <type_traits>

namespace vexa {
namespace {

// Resets the statement however a use ends, so that the cache hands out a
// clean statement next time and no read transaction is held open.
class ResetOnExit {
  public:
    explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
    // Runs on every return path, early bind failures included, so no use leaves the statement
    // stepped partway or bound for the next caller.
    ~ResetOnExit() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    ResetOnExit(const ResetOnExit&) = delete;
    ResetOnExit& operator=(const ResetOnExit&) = delete;

  private:
    sqlite3_stmt* statement_;
};

// Copies one column of the current row according to its storage class. Any type code not listed
// yields NULL.
SqlValue column_value(sqlite3_stmt* statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
        case SQLITE_INTEGER:
            return std::int64_t{sqlite3_column_int64(statement, index)};
        case SQLITE_FLOAT:
            return sqlite3_column_double(statement, index);
        case SQLITE_TEXT: {
            // The text pointer is fetched before sqlite3_column_bytes, so the length is that of
            // the UTF-8 text returned. Copying by length keeps embedded zero bytes.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
        }
        case SQLITE_BLOB: {
            // A zero-length BLOB may come back as a null pointer; the range from it to itself is
            // empty, which gives an empty vector.
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, index));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, index));
            return SqlBlob{std::vector<std::uint8_t>(bytes, bytes + size)};
        }
        default:
            return std::monostate{};
    }
}

}  // namespace

std::string sqlite_error_text(sqlite3* db, int code) {
    // Prefers the connection's last message and falls back to the generic text for the code when
    // no connection is given. Either way the result reads "(code: N) message".
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return fmt::format("(code: {}) {}", code, message);
}

void Statement::Finalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Statement::Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

Result<Statement> Statement::prepare(sqlite3* db, const std::string& sql, bool persistent) {
    sqlite3_stmt* raw = nullptr;
    const unsigned flags = persistent ? SQLITE_PREPARE_PERSISTENT : 0;
    // The length passed counts the terminating zero of c_str. The persistent flag tells SQLite the
    // statement will be kept and reused.
    const int rc =
        sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()) + 1, flags, &raw, nullptr);
    // The Statement takes the handle before any check, so whatever SQLite returned is finalized on
    // every return path.
    Statement statement(db, raw);
    if (rc != SQLITE_OK) return fail(map_db_error(sqlite_error_text(db, rc)));
    // Text holding only whitespace or comments prepares without error but yields no statement.
    if (raw == nullptr) return fail(map_db_error("statement is empty"));
    return statement;
}

Result<void> Statement::bind(const std::vector<SqlParam>& params) {
    sqlite3_stmt* statement = statement_.get();
    const int expected = sqlite3_bind_parameter_count(statement);
    // A count mismatch fails before anything is bound, for example a statement with two "?" given
    // three params.
    if (static_cast<std::size_t>(expected) != params.size())
        return fail(map_db_error(
            fmt::format("statement takes {} parameters but {} were given", expected, params.size())));

    for (int i = 0; i < expected; ++i) {
        // SQLite numbers parameters from one, so params[0] binds to index 1.
        const int index = i + 1;
        const int rc = std::visit(
            [&](const auto& value) -> int {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::monostate>) {
                    return sqlite3_bind_null(statement, index);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    return sqlite3_bind_int64(statement, index, value);
                } else if constexpr (std::is_same_v<T, double>) {
                    return sqlite3_bind_double(statement, index, value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    // SQLITE_TRANSIENT has SQLite take its own copy of the bytes, so nothing
                    // depends on params outliving the call.
                    return sqlite3_bind_text64(statement, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                               SQLITE_UTF8);
                } else {
                    // SqlBlob is the only alternative left in SqlValue.
                    return sqlite3_bind_blob64(statement, index, value.bytes.data(), value.bytes.size(),
                                               SQLITE_TRANSIENT);
                }
            },
            params[static_cast<std::size_t>(i)].value());
        if (rc != SQLITE_OK) return fail(map_db_error(sqlite_error_text(db_, rc)));
    }
    return {};
}

// Read after the first step of every use: SQLite prepares a cached statement
// again after a schema change, and its columns may differ then.
std::shared_ptr<const std::vector<std::string>> Statement::column_names() {
    std::vector<std::string> names;
    const int count = sqlite3_column_count(statement_.get());
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement_.get(), i);
        names.emplace_back(name != nullptr ? name : "");
    }
    return std::make_shared<const std::vector<std::string>>(std::move(names));
}

Result<std::uint64_t> Statement::execute(const std::vector<SqlParam>& params) {
    ResetOnExit reset(statement_.get());
    if (auto bound = bind(params); !bound) return fail(std::move(bound.error()));
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(statement_.get());
    if (rc != SQLITE_DONE) return fail(map_db_error(sqlite_error_text(db_, rc)));
    // The count is read from the connection before the reset in the destructor runs.
    return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

Result<std::vector<Row>> Statement::fetch(const std::vector<SqlParam>& params,
                                          std::optional<std::size_t> limit) {
    ResetOnExit reset(statement_.get());
    if (auto bound = bind(params); !bound) return fail(std::move(bound.error()));

    std::shared_ptr<const std::vector<std::string>> columns;
    std::vector<Row> rows;
    int rc = SQLITE_DONE;
    // With limit 0 nothing is stepped, rc stays SQLITE_DONE and the result is empty. With limit 1
    // the loop stops right after the first row, leaving rc as SQLITE_ROW, which is accepted below.
    // The reset then abandons the rest.
    while (!limit || rows.size() < *limit) {
        rc = sqlite3_step(statement_.get());
        if (rc != SQLITE_ROW) break;
        // The names are read once, after the first successful step, and every Row of this use
        // shares them.
        if (!columns) columns = column_names();
        rows.emplace_back(columns, row_values(columns->size()));
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return fail(map_db_error(sqlite_error_text(db_, rc)));
    return rows;
}

Result<void> Statement::for_each_row(const std::vector<SqlParam>& params,
                                     const std::function<Result<void>(const StatementRow&)>& visit) {
    ResetOnExit reset(statement_.get());
    if (auto bound = bind(params); !bound) return fail(std::move(bound.error()));

    std::shared_ptr<const std::vector<std::string>> columns;
    int rc = SQLITE_DONE;
    for (;;) {
        rc = sqlite3_step(statement_.get());
        if (rc != SQLITE_ROW) break;
        if (!columns) columns = column_names();
        // The StatementRow points at the live statement, so it is valid only inside visit. A
        // failed visit returns at once, and the reset still runs.
        if (auto visited = visit(StatementRow(statement_.get(), columns)); !visited) return visited;
    }
    if (rc != SQLITE_DONE) return fail(map_db_error(sqlite_error_text(db_, rc)));
    return {};
}

// Reads columns 0 to count-1 of the current row, where count is the number of names read at the
// first step.
std::vector<SqlValue> Statement::row_values(std::size_t count) {
    std::vector<SqlValue> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(column_value(statement_.get(), static_cast<int>(i)));
    return values;
}

}  // namespace vexa
