/*
 * Keeps prepared statements in a list ordered by last use, with a map from SQL text to list
 * position. A hit moves the entry to the front, and a miss prepares the statement and inserts it
 * there.
 */
#include "infrastructure/db/statement_cache.h"

namespace vexa {

Result<Statement*> StatementCache::get(sqlite3* db, const std::string& sql) {
    if (auto found = index_.find(sql); found != index_.end()) {
        // splice moves the node without invalidating the iterator that index_ holds.
        entries_.splice(entries_.begin(), entries_, found->second);
        return &found->second->statement;
    }

    if (capacity_ == 0) return fail(map_db_error("statement cache has no room"));
    // Preparing before evicting means a failed prepare leaves the cache as it was.
    auto prepared = Statement::prepare(db, sql, /*persistent=*/true);
    if (!prepared) return fail(std::move(prepared.error()));

    if (entries_.size() >= capacity_) {
        index_.erase(entries_.back().sql);
        entries_.pop_back();
    }
    entries_.push_front(Entry{sql, std::move(*prepared)});
    index_.emplace(sql, entries_.begin());
    return &entries_.front().statement;
}

void StatementCache::clear() {
    index_.clear();
    entries_.clear();
}

}  // namespace vexa
