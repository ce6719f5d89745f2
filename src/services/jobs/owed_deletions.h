#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "infrastructure/db/connection.h"
#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/job.h"

namespace vexa {

// The deletions of files still owed for jobs whose rows are gone (the table
// `owed_deletions`): what each job recorded of its files, kept from the
// moment its row goes until its files are deleted, so that a deletion cut
// short by a folder that stopped answering, or by the program's quit, is
// finished later, at this start or the next. Only jobs that recorded their
// files are owed: a row from before has no identity to tell its file from
// one that replaced it since.

// Records that the files of `job` are owed; called in the transaction that
// deletes its row. Nothing for a job with no record of its files.
Result<void> owe_deletion_on(Connection& connection, const Job& job);

// The owed jobs, oldest first, at most kMaxOwedRead of them: each with its
// id, folder and record of files.
inline constexpr std::size_t kMaxOwedRead = 10'000;
asio::awaitable<Result<std::vector<Job>>> owed_deletions(DbPool db);

// Drops the owed deletions of the jobs `ids`: their files are deleted, or
// found gone or replaced.
asio::awaitable<Result<void>> settle_owed_deletions(DbPool db, std::vector<std::string> ids);

}  // namespace vexa
