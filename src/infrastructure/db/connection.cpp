/*
 * Wraps one SQLite handle with its statement cache. Execute and the fetch and row-visiting methods
 * prepare through the cache and hand the statement its parameters, while scripts, ping and
 * rollback go straight to sqlite3_exec. Transaction keeps a pointer to its connection and either
 * commits once or rolls back from its destructor. On move assignment and destruction the cache is
 * emptied before the handle closes.
 */
#include "infrastructure/db/connection.h"

#include <sqlite3.h>

#include <utility>

namespace vexa {
namespace {

// NOMUTEX drops SQLite's own per-connection locking, and the URI flag lets options.uri carry query
// parameters.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_NOMUTEX;

// Synchronous is left at the library's default (FULL), so nothing sets it.
constexpr const char* kStartupSettings = "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;";

Result<void> exec(sqlite3* db, const std::string& sql) {
    // With no callback, any rows the SQL returns are discarded; on failure the error text is read
    // from the handle.
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(map_db_error(sqlite_error_text(db, rc)));
    return {};
}

}  // namespace

void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Connection::Connection(sqlite3* db, std::size_t cache_capacity) : db_(db), cache_(cache_capacity) {}

Connection::Connection(Connection&&) noexcept = default;

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        cache_ = std::move(other.cache_);  // finalize old statements before the old handle closes
        db_ = std::move(other.db_);
    }
    return *this;
}

// Clearing in the body finalizes the cached statements while db_ is still open.
Connection::~Connection() { cache_.clear(); }

Result<Connection> Connection::open(const ConnectionOptions& options) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(options.uri.c_str(), &raw, kOpenFlags, nullptr);
    // The handle is wrapped before rc is checked because sqlite3_open_v2 can return a handle even
    // on failure, and that handle must still be closed; the error text is read from it first.
    Connection connection(raw, options.statement_cache_capacity);
    if (rc != SQLITE_OK) return fail(map_db_error(sqlite_error_text(raw, rc)));

    // The busy timeout lets a locked database be retried for options.busy_timeout milliseconds,
    // 5000 by default, before a call fails.
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, static_cast<int>(options.busy_timeout.count()));
    if (auto configured = exec(raw, kStartupSettings); !configured)
        return fail(std::move(configured.error()));
    // The read lane turns on query_only last; any write on this connection fails from then on.
    if (options.query_only) {
        if (auto configured = exec(raw, "PRAGMA query_only = ON"); !configured)
            return fail(std::move(configured.error()));
    }
    return connection;
}

Result<void> Connection::execute_script(std::string_view sql) { return exec(db_.get(), std::string(sql)); }

Result<std::uint64_t> Connection::execute(const std::string& sql, const std::vector<SqlParam>& params) {
    auto statement = cache_.get(db_.get(), sql);
    if (!statement) return fail(std::move(statement.error()));
    return (*statement)->execute(params);
}

Result<std::vector<Row>> Connection::fetch_all(const std::string& sql, const std::vector<SqlParam>& params) {
    auto statement = cache_.get(db_.get(), sql);
    if (!statement) return fail(std::move(statement.error()));
    return (*statement)->fetch(params);
}

Result<std::optional<Row>> Connection::fetch_optional(const std::string& sql,
                                                      const std::vector<SqlParam>& params) {
    auto statement = cache_.get(db_.get(), sql);
    if (!statement) return fail(std::move(statement.error()));
    auto rows = (*statement)->fetch(params, 1);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<Row>();
    return std::optional<Row>(std::move(rows->front()));
}

Result<void> Connection::for_each_row(const std::string& sql, const std::vector<SqlParam>& params,
                                      const std::function<Result<void>(const StatementRow&)>& visit) {
    auto statement = cache_.get(db_.get(), sql);
    if (!statement) return fail(std::move(statement.error()));
    return (*statement)->for_each_row(params, visit);
}

// Not through the statement cache, whose room belongs to the callers.
bool Connection::ping() { return exec(db_.get(), "SELECT 1").has_value(); }

// SQLite's autocommit flag is off exactly while a BEGIN is in effect.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

void Connection::rollback_open_transaction() {
    // The rollback's own error is ignored, since this runs from the destructor and after a failed
    // commit.
    if (in_transaction()) (void)exec(db_.get(), "ROLLBACK");
}

Result<Transaction> Transaction::begin(Connection& connection) {
    if (auto begun = connection.execute("BEGIN"); !begun) return fail(std::move(begun.error()));
    return Transaction(connection);
}

Result<Transaction> Transaction::begin_immediate(Connection& connection) {
    if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) return fail(std::move(begun.error()));
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
    if (connection_ != nullptr) connection_->rollback_open_transaction();
}

Result<void> Transaction::commit() {
    // Clearing the pointer first makes a second commit fail with "transaction already finished"
    // and keeps the destructor from rolling back a committed unit.
    Connection* connection = std::exchange(connection_, nullptr);
    if (connection == nullptr) return fail(map_db_error("transaction already finished"));
    if (auto committed = connection->execute("COMMIT"); !committed) {
        // A failed COMMIT can leave the transaction open, so it is rolled back here to return the
        // connection to autocommit.
        connection->rollback_open_transaction();
        return fail(std::move(committed.error()));
    }
    return {};
}

}  // namespace vexa
