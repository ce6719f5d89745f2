/*
 * Streams a Job as JSON text with the same keys and order as to_json(Job), appending each piece
 * straight to the caller's string. Options and progress are the parts repeated across a listing,
 * so text_of caches their text per distinct value; the error and the scalar fields are written
 * each time. The caches live in the writer, so reusing one writer for a whole listing lets later
 * jobs reuse the text of earlier ones.
 */
#include "models/job_json_writer.h"

#include <optional>
#include <string_view>

#include "models/app_error_json.h"
#include "models/json_writer.h"

namespace vexa {
namespace {

// Cap on cached distinct values per kind; once 16 are held, every further value is serialized
// again each time it appears.
constexpr std::size_t kRemembered = 16;

void text_or_null(std::string& out, const std::optional<std::string>& value) {
    if (value)
        append_json_string(out, *value);
    else
        out += "null";
}

}  // namespace

// Finds the value by a linear search with ==, cheap at no more than 16 entries. The reference
// returned points into `known` or into scratch_; a later emplace_back or miss can invalidate or
// overwrite it, so the caller must copy the text before calling again, as append does with +=.
template <class T>
const std::string& JobJsonWriter::text_of(std::vector<std::pair<T, std::string>>& known, const T& value) {
    for (const auto& [seen, text] : known)
        if (seen == value) return text;
    if (known.size() < kRemembered) return known.emplace_back(value, write_json(to_json(value))).second;
    scratch_ = write_json(to_json(value));
    return scratch_;
}

void JobJsonWriter::append(std::string& out, const Job& job) {
    out += "{\"id\":";
    append_json_string(out, job.id);
    out += ",\"url\":";
    append_json_string(out, job.url);
    out += ",\"title\":";
    text_or_null(out, job.title);
    out += ",\"uploader\":";
    text_or_null(out, job.uploader);
    out += ",\"thumbnail\":";
    text_or_null(out, job.thumbnail);
    out += ",\"duration\":";
    if (job.duration)
        append_json_double(out, *job.duration);
    else
        out += "null";
    out += ",\"preset\":";
    append_json_string(out, job.preset);
    out += ",\"outputDir\":";
    append_json_string(out, job.output_dir);
    out += ",\"options\":";
    out += text_of(options_, job.options);
    out += ",\"status\":";
    append_json_string(out, job_status_text(job.status));
    out += ",\"stage\":";
    text_or_null(out, job.stage);
    out += ",\"progress\":";
    out += text_of(progress_, job.progress);
    out += ",\"outputPath\":";
    text_or_null(out, job.output_path);
    out += ",\"error\":";
    // The error is not cached; it is built as a JSON tree and appended each time.
    if (job.error)
        append_json(out, to_json(*job.error));
    else
        out += "null";
    out += ",\"createdAt\":";
    append_json_integer(out, job.created_at);
    out += ",\"startedAt\":";
    if (job.started_at)
        append_json_integer(out, *job.started_at);
    else
        out += "null";
    out += ",\"finishedAt\":";
    if (job.finished_at)
        append_json_integer(out, *job.finished_at);
    else
        out += "null";
    out += '}';
}

}  // namespace vexa
