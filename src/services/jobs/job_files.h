#pragma once

#include "models/job.h"

namespace vexa {

// Deletes the job's downloaded file when it is a regular file (not a link,
// not a folder) inside the job's own output folder. The recorded path comes
// from yt-dlp's output, so anything else is left alone. Failures are ignored.
void delete_job_output(const Job& job);

}  // namespace vexa
