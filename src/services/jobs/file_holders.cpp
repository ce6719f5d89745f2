/*
 * Finds which other jobs name given files or file-name prefixes, and judges single jobs against a
 * video or a file on disk. find_file_holders_on turns the query into JSON arrays and runs one
 * statement, which matches a row's output path or any text value in its recorded files; rows whose
 * output_files is not valid JSON match only by output path. find_file_holders runs that same query
 * as a pool read.
 */
#include "services/jobs/file_holders.h"

#include <algorithm>

#include "infrastructure/db/job_row.h"
#include "models/json_writer.h"
#include "models/video_key.h"

namespace vexa {
namespace {

// The paths and the prefixes travel as JSON arrays, so one statement serves
// any number of them.
const std::string kHolders =
    "SELECT * FROM jobs\n"
    "               WHERE id <> ? AND (output_path IN (SELECT value FROM json_each(?)) OR EXISTS (\n"
    "                   SELECT 1 FROM json_tree(CASE WHEN json_valid(jobs.output_files)\n"
    "                                           THEN jobs.output_files END) AS f\n"
    "                   WHERE f.type = 'text' AND (f.atom IN (SELECT value FROM json_each(?))\n"
    "                       OR EXISTS (SELECT 1 FROM json_each(?) AS p\n"
    "                                  WHERE substr(f.atom, 1, length(p.value)) = p.value))))\n"
    "               ORDER BY created_at ASC, id ASC";

std::string json_list(const std::vector<std::string>& texts) {
    return write_json(nlohmann::ordered_json(texts));
}

}  // namespace

Result<std::vector<Job>> find_file_holders_on(Connection& connection, const FileQuery& query) {
    const std::string paths = json_list(query.paths);
    // The paths array fills two placeholders: one is for output_path and one is for the recorded
    // file texts. The prefixes fill the last placeholder.
    auto rows = connection.fetch_all(kHolders, {query.except_id, paths, paths, json_list(query.prefixes)});
    if (!rows) return fail(std::move(rows.error()));
    return jobs_from_rows(*rows);
}

asio::awaitable<Result<std::vector<Job>>> find_file_holders(DbPool db, FileQuery query) {
    return db.read(find_file_holders_on, std::move(query));
}

bool same_video(const Job& other, const std::optional<std::string>& video, const std::string& url) {
    // Video keys decide only when both sides have one; otherwise the urls are compared.
    if (other.files.video && video) return *other.files.video == *video;
    return other.url == url;
}

bool same_video_and_streams(const Job& other, const std::optional<std::string>& video,
                            const std::optional<std::string>& streams, const std::string& url) {
    return same_video(other, video, url) && same_streams(other.files.streams, streams);
}

bool holds_file(const Job& holder, const std::string& path, const std::optional<FileIdentity>& now,
                FileMatch match) {
    // A job without file records holds its output path only while something exists there.
    if (holder.files.empty()) return holder.output_path == path && now.has_value();
    for (const auto& file : holder.files.outputs) {
        // The first record with this path decides; later records with the same path are never
        // checked.
        if (file.path != path) continue;
        // The record names a file that no longer exists, so it holds nothing.
        if (!now) return false;
        if (!file.identity) return true;
        // same_inode ignores change time and size, so a file rewritten in place still counts as
        // held.
        if (match == FileMatch::same_inode)
            return file.identity->device == now->device && file.identity->inode == now->inode;
        return file.identity->still_names(*now);
    }
    return false;
}

bool holds_download_with_prefix(const Job& holder, std::string_view prefix) {
    return std::any_of(holder.files.downloads.begin(), holder.files.downloads.end(),
                       [&](const std::string& download) { return download.starts_with(prefix); });
}

}  // namespace vexa
