#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/job.h"
#include "models/job_file_record.h"
#include "services/jobs/file_holders.h"
#include "services/queue/file_reservations.h"

namespace vexa {

// Where a file named by yt-dlp lies for real: its folder with every link
// resolved, and its name. Nothing for a relative path or a folder that cannot
// be resolved.
std::optional<std::string> real_location(const std::string& path);

// A finished file as the job records it: its real location and, when it is a
// regular file, its identity.
std::optional<RecordedFile> record_written_file(const std::string& path);

// The identity of the regular file at `path` as it is now; nothing for a
// missing file, a link or anything else.
std::optional<FileIdentity> identity_of(const std::string& path);

// "<folder>/<name without its extension>." for a file yt-dlp names: what the
// partial and stream files of that name start with ("x.mp4.part",
// "x.f137.mp4", "x.f140.m4a.part", "x.temp.mp4").
std::string name_prefix(const std::string& path);

// Whether `candidate` (a path) is a file yt-dlp writes beside the file at
// `path` for the options this program offers: "<base>.<lang>.<format>"
// (subtitles), "<base>.<image extension>" (the thumbnail), "<base>.info.json"
// and "<base>.description", in the same folder, where <base> is the name
// without its extension (or, for a name whose extension yt-dlp does not take
// for the media's own, the whole name). "x extra.jpg" is no sidecar of
// "x.mp4"; "x.f137.mp4", "x.mp4.part" are not sidecars either.
bool is_sidecar_of(std::string_view candidate, const std::string& path);

// A sidecar found on disk, with its identity when it is a regular file.
struct SidecarOnDisk {
    std::string path;
    std::optional<FileIdentity> identity;
};

// What lies on disk under a name yt-dlp is about to write.
struct NameOnDisk {
    std::optional<FileIdentity> file;     // the finished file, when a regular file is there
    bool leftovers = false;               // partial or stream files of the name
    std::vector<SidecarOnDisk> sidecars;  // at most kMaxSidecars
    bool sidecars_beyond = false;         // more sidecars than that lie there

    static constexpr std::size_t kMaxSidecars = 1024;
};
NameOnDisk look_at_name(const std::string& path);

// Whether a recorded file is still where it was written, the same regular
// file (device and inode; a record without identity: any regular file). For
// the end of the run that wrote it, moments later: whether a file is still
// the one a job holds, later on, is asked with the whole identity.
bool still_written(const RecordedFile& file);

// What yt-dlp left under the name at `path` (a real location) that is not
// its finished file: the partial files (".part", ".ytdl", fragments, the
// ".temp" file of a post-processing step) and, when `path` is a stream of a
// merge, the stream itself; each regular file with its identity. What a run
// records as its own when the gate let it write under that name.
std::vector<RecordedFile> partial_files_of(const std::string& path);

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
