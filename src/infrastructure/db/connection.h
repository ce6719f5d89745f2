#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/db/row.h"
#include "infrastructure/db/sql_value.h"
#include "infrastructure/db/statement_cache.h"
#include "infrastructure/db/statement_row.h"
#include "models/app_error.h"

struct sqlite3;

namespace vexa {

struct ConnectionOptions {
    std::string uri;  // a "file:" URI, see sqlite_file_uri
    std::chrono::milliseconds busy_timeout{5000};
    std::size_t statement_cache_capacity = 100;
    bool query_only = false;  // refuse every write (the pool's read lane)
};

// One SQLite connection (RAII). Opened read-write, created when missing, with
// URI file names, a private cache and no per-connection mutex: it must only
// ever be used by one thread at a time, which the pool guarantees by giving
// each connection a worker thread of its own.
class Connection {
  public:
    // Opens the file and runs the start-up settings: busy timeout, WAL journal,
    // foreign keys on. A file that is not a database fails here.
    static Result<Connection> open(const ConnectionOptions& options);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Several statements without parameters, as one batch.
    Result<void> execute_script(std::string_view sql);
    // One statement with "?" parameters bound in order; returns the rows changed.
    Result<std::uint64_t> execute(const std::string& sql, const std::vector<SqlParam>& params = {});
    Result<std::vector<Row>> fetch_all(const std::string& sql, const std::vector<SqlParam>& params = {});
    Result<std::optional<Row>> fetch_optional(const std::string& sql,
                                              const std::vector<SqlParam>& params = {});
    // Each row in turn, read in place and not kept (see Statement::for_each_row).
    Result<void> for_each_row(const std::string& sql, const std::vector<SqlParam>& params,
                              const std::function<Result<void>(const StatementRow&)>& visit);

    // Whether the connection still answers a trivial query.
    bool ping();
    // True while a transaction is open on this connection.
    bool in_transaction() const;
    // Rolls back a transaction that a caller left open.
    void rollback_open_transaction();

    std::size_t cached_statements() const { return cache_.size(); }

  private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };

    Connection(sqlite3* db, std::size_t cache_capacity);

    std::unique_ptr<sqlite3, Closer> db_;
    StatementCache cache_;
};

// BEGIN on construction; ROLLBACK on destruction unless committed. For the
// roads that change several rows as one unit inside one pool work.
class Transaction {
  public:
    static Result<Transaction> begin(Connection& connection);
    // Takes the write lock at once (waiting up to the busy timeout), so a
    // read-then-write cannot fail with "database is locked" when another
    // connection commits in between.
    static Result<Transaction> begin_immediate(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Result<void> commit();

  private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}

    Connection* connection_;
};

}  // namespace vexa
