#pragma once

#include <string_view>

#include "infrastructure/db/connection.h"
#include "models/app_error.h"

namespace vexa {

// The schema, run as one batch on every open. Every statement is
// "IF NOT EXISTS", so running it again changes nothing.
extern const std::string_view kSchemaScript;

Result<void> apply_schema(Connection& connection);

// Adds `column` with `definition` to `table` unless the table already has a
// column of exactly that name. Rows that existed before get the column's
// default. Only ever called with constant texts.
Result<void> ensure_column(Connection& connection, std::string_view table, std::string_view column,
                           std::string_view definition);

// What arrived after the first version of `jobs`: the columns `options_json`
// and `output_files`, the index of the full listing's order, and the table
// `known_files` (filled, when it is made, with the finished files the jobs
// recorded with their video), and the table `owed_deletions`.
Result<void> migrate_schema(Connection& connection);

}  // namespace vexa
