#pragma once

// The rules for the files a job writes, each in a unit of its own: where a
// written file lies and which file it is (written_file.h), the names yt-dlp
// gives the files of a download (engine_file_names.h), its partial files
// (partial_files.h), what lies under a name about to be written
// (name_on_disk.h), and the deletion of what a job wrote
// (job_file_deletion.h).
#include "services/jobs/engine_file_names.h"
#include "services/jobs/job_file_deletion.h"
#include "services/jobs/name_on_disk.h"
#include "services/jobs/partial_files.h"
#include "services/jobs/written_file.h"
