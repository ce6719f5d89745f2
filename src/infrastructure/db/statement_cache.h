#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

#include "infrastructure/db/statement.h"

namespace vexa {

// Prepared statements of one connection, keyed by their text; the least
// recently used one is finalized when the cache is full.
class StatementCache {
  public:
    explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}

    // The cached statement for `sql`, prepared on `db` when it is not cached.
    Result<Statement*> get(sqlite3* db, const std::string& sql);

    std::size_t size() const { return entries_.size(); }
    void clear();

  private:
    struct Entry {
        std::string sql;
        Statement statement;
    };

    std::size_t capacity_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace vexa
