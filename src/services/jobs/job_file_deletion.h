#pragma once

#include <string>
#include <vector>

#include "models/job.h"
#include "services/jobs/file_holders.h"
#include "services/queue/file_reservations.h"

namespace vexa {

// The other jobs' records to look at before the job's files go.
FileQuery files_query(const Job& job);

// Deletes what the job wrote and only that: each recorded finished file that
// is still the file it wrote, and each partial file (".part", ".ytdl",
// fragments, the finished streams of a merge it did not finish) that it
// recorded and that is still the file it recorded, wherever they lie: a
// partial file left under the job's names by another download stays, even
// once its job is gone. What another job records (`others`,
// found with files_query) or a running download has reserved stays: a file
// that two jobs completed on goes with the last of them. Only regular files
// go: never a link, a folder, or a file at a location that now passes
// through a link. A job recorded before jobs kept their files has only its
// `outputPath`, which is deleted when it is a regular file inside the job's
// own folder. Failures do not stop the deletion; the report names them.
struct DeletionReport {
    std::vector<std::string> gone_files;      // recorded finished files no longer there
    std::vector<std::string> gone_downloads;  // downloads none of whose partial files is left
    std::vector<std::string> kept;            // the job's own files that stay, "<path>: <why>"
};
DeletionReport delete_job_files(const Job& job, const std::vector<Job>& others,
                                const FileReservations& reservations);

}  // namespace vexa
