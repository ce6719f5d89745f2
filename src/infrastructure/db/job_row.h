#pragma once

#include <vector>

#include "infrastructure/db/row.h"
#include "models/app_error.h"
#include "models/job.h"

namespace vexa {

// Converts one row of a query that selected every column of `jobs`. Columns
// are read by name, so a table whose `options_json` was added by the migration
// reads the same. JSON columns that do not read fall back to their defaults;
// an unknown status is an error.
Result<Job> job_from_row(const Row& row);

// Every row in order, or the error of the first row that fails.
Result<std::vector<Job>> jobs_from_rows(const std::vector<Row>& rows);

}  // namespace vexa
