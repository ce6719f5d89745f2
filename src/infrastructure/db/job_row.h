#pragma once

#include <memory>
#include <vector>

#include "infrastructure/db/row.h"
#include "infrastructure/db/statement_row.h"
#include "models/app_error.h"
#include "models/job.h"

namespace vexa {

// Converts one row of a query that selected every column of `jobs`. Columns
// are read by name, so a table whose `options_json` or `output_files` was
// added by the migration reads the same; a row without a file record (or with
// one that does not read) gets an empty one. JSON columns that do not read fall back to their defaults;
// an unknown status is an error.
Result<Job> job_from_row(const Row& row);

// Every row in order, or the error of the first row that fails.
Result<std::vector<Job>> jobs_from_rows(const std::vector<Row>& rows);

// Reads the rows of one listing one at a time, as jobs_from_rows does, for a
// caller that does not keep them. A listing for the page can skip the file
// record, which the page never sees.
class JobRowReader {
  public:
    enum class Files { read, skip };

    explicit JobRowReader(Files files = Files::read);
    ~JobRowReader();
    JobRowReader(const JobRowReader&) = delete;
    JobRowReader& operator=(const JobRowReader&) = delete;

    Result<Job> read(const Row& row);
    Result<Job> read(const StatementRow& row);

    class ColumnMemo;
    struct JobColumns;

  private:
    template <class AnyRow>
    Result<Job> read_row(const AnyRow& row);

    std::unique_ptr<ColumnMemo> memo_;
    // Where the job columns are in the rows with these names, found once for them all.
    std::shared_ptr<const std::vector<std::string>> names_;
    std::unique_ptr<JobColumns> columns_;
    Files files_;
};

}  // namespace vexa
