#pragma once

#include <string>

#include "models/job_status.h"

namespace vexa {

// The texts of the statuses that `keep` selects, as an SQL list for
// "status IN ...": "('starting', 'downloading', 'postprocessing')". Made from
// the program's own status texts only, so it is safe to compose into SQL.
std::string status_list_sql(bool (*keep)(JobStatus));

// The sets the statements use, each made once.
const std::string& active_statuses_sql();      // starting, downloading, postprocessing
const std::string& finished_statuses_sql();    // completed, failed, cancelled, interrupted
const std::string& unfinished_statuses_sql();  // queued and the active ones
const std::string& idle_statuses_sql();        // queued and the finished ones

}  // namespace vexa
