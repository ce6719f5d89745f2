#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "infrastructure/db/connection.h"
#include "infrastructure/db/db_pool.h"
#include "models/app_error.h"
#include "models/job.h"
#include "models/job_file_record.h"

namespace vexa {

// What the file rules ask of the other jobs' records: which of them name a
// given file, or a file whose name starts with a given text (the partial and
// stream files of a name).
struct FileQuery {
    std::string except_id;
    std::vector<std::string> paths;     // finished files, or output paths of older rows
    std::vector<std::string> prefixes;  // "<folder>/<name without extension>."
};

// The jobs other than `except_id` whose record or output path names one of
// `paths`, or whose record names a file that starts with one of `prefixes`.
Result<std::vector<Job>> find_file_holders_on(Connection& connection, const FileQuery& query);
asio::awaitable<Result<std::vector<Job>>> find_file_holders(DbPool db, FileQuery query);

// Whether `other` downloads the video `video` (a key of video_key()). A job
// recorded before jobs knew their video is compared by its link instead.
bool same_video(const Job& other, const std::optional<std::string>& video, const std::string& url);

// Whether `other` downloads the video `video` in the streams `streams` (a key
// of streams_key()): files of one video in other streams hold other content.
// Streams that either side did not record match any.
bool same_video_and_streams(const Job& other, const std::optional<std::string>& video,
                            const std::optional<std::string>& streams, const std::string& url);

// How closely a record must match the file on disk to hold it.
enum class FileMatch {
    exact,       // the file as it was written (device, inode, change time, size)
    same_inode,  // the same file object, maybe changed since: the careful answer
                 // where holding means "keep away from it"
};

// Whether `holder` records the file at `path` as it is now (`now`): a record
// of a file since deleted or replaced holds nothing. A row from before jobs
// kept their files holds its output path.
bool holds_file(const Job& holder, const std::string& path, const std::optional<FileIdentity>& now,
                FileMatch match = FileMatch::exact);

// Whether `holder` downloaded into a file that starts with `prefix`.
bool holds_download_with_prefix(const Job& holder, std::string_view prefix);

}  // namespace vexa
