#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/db/connection.h"
#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/job_file_record.h"

namespace vexa {

// What the program knows of the files it wrote, apart from the jobs that
// wrote them (the table `known_files`): "the file at this path holds video X
// in streams S" for a finished file, and "this path was downloaded into for
// video X in streams S" for the partial files of a download. It outlives the job rows, so that after a
// cleared history the same video still completes on its file, and it is
// dropped when the file is deleted or found replaced. At most kMaxRows rows
// are kept: the ones seen longest ago go first.
struct KnownFile {
    std::string path;
    std::string video;                     // see video_key()
    std::optional<FileIdentity> identity;  // finished files only
    // See streams_key(); nothing for sidecars, and for rows from before
    // streams were kept (they match any streams).
    std::optional<std::string> streams = std::nullopt;
};

// What is known of one name: its finished file, and the downloads and
// sidecars (subtitles, thumbnails, info JSON, description: see
// is_sidecar_of()) whose paths start with the name's prefix (see
// name_prefix()).
struct KnownName {
    std::optional<KnownFile> file;
    std::vector<KnownFile> downloads;
    std::vector<KnownFile> sidecars;
};

inline constexpr std::size_t kMaxKnownFiles = 50'000;

// Records (or renews) that the finished file at `path`, as `identity` names
// it, holds `video` in `streams`.
Result<void> remember_file_on(Connection& connection, const std::string& path, const std::string& video,
                              const FileIdentity& identity, const std::optional<std::string>& streams);
asio::awaitable<Result<void>> remember_file(DbPool db, std::string path, std::string video,
                                            FileIdentity identity,
                                            std::optional<std::string> streams = std::nullopt);

// Records that `path` is downloaded into for `video` in `streams`.
Result<void> remember_download_on(Connection& connection, const std::string& path, const std::string& video,
                                  const std::optional<std::string>& streams);
asio::awaitable<Result<void>> remember_download(DbPool db, std::string path, std::string video,
                                                std::optional<std::string> streams = std::nullopt);

// Records that each sidecar of `files` (those with an identity) was written
// for its video. A sidecar known as another video's, on the same inode, stays
// that video's: two runs wrote it at once, and neither may take it.
Result<void> remember_sidecars_on(Connection& connection, const std::vector<KnownFile>& files);
asio::awaitable<Result<void>> remember_sidecars(DbPool db, std::vector<KnownFile> files);

Result<KnownName> known_name_on(Connection& connection, const std::string& path, const std::string& prefix);
asio::awaitable<Result<KnownName>> known_name(DbPool db, std::string path, std::string prefix);

// Drops the downloads of `video` in `streams` (or in streams not known)
// whose paths start with `prefix`: its file under that name is finished, and
// no partial file of it is left.
Result<void> forget_finished_downloads_on(Connection& connection, const std::string& prefix,
                                          const std::string& video,
                                          const std::optional<std::string>& streams);

// Drops what is known of the finished files at `files`, the downloads into
// `downloads` and the sidecars at `sidecars`: they are gone, or are no longer
// what was recorded.
Result<void> forget_known_on(Connection& connection, const std::vector<std::string>& files,
                             const std::vector<std::string>& downloads,
                             const std::vector<std::string>& sidecars = {});
asio::awaitable<Result<void>> forget_known(DbPool db, std::vector<std::string> files,
                                           std::vector<std::string> downloads,
                                           std::vector<std::string> sidecars = {});

}  // namespace vexa
