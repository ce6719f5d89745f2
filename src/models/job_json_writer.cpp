#include "models/job_json_writer.h"

#include <optional>
#include <string_view>

#include "models/app_error_json.h"
#include "models/json_writer.h"

namespace vexa {
namespace {

constexpr std::size_t kRemembered = 16;

void key(std::string& out, std::string_view name) {
    out += '"';
    out += name;
    out += "\":";
}

void text_or_null(std::string& out, const std::optional<std::string>& value) {
    if (value)
        append_json_string(out, *value);
    else
        out += "null";
}

}  // namespace

template <class T>
const std::string& JobJsonWriter::text_of(std::vector<std::pair<T, std::string>>& known, const T& value) {
    for (const auto& [seen, text] : known)
        if (seen == value) return text;
    if (known.size() < kRemembered) return known.emplace_back(value, write_json(to_json(value))).second;
    scratch_ = write_json(to_json(value));
    return scratch_;
}

void JobJsonWriter::append(std::string& out, const Job& job) {
    out += '{';
    key(out, "id");
    append_json_string(out, job.id);
    out += ',';
    key(out, "url");
    append_json_string(out, job.url);
    out += ',';
    key(out, "title");
    text_or_null(out, job.title);
    out += ',';
    key(out, "uploader");
    text_or_null(out, job.uploader);
    out += ',';
    key(out, "thumbnail");
    text_or_null(out, job.thumbnail);
    out += ',';
    key(out, "duration");
    if (job.duration)
        append_json_double(out, *job.duration);
    else
        out += "null";
    out += ',';
    key(out, "preset");
    append_json_string(out, job.preset);
    out += ',';
    key(out, "outputDir");
    append_json_string(out, job.output_dir);
    out += ',';
    key(out, "options");
    out += text_of(options_, job.options);
    out += ',';
    key(out, "status");
    append_json_string(out, job_status_text(job.status));
    out += ',';
    key(out, "stage");
    text_or_null(out, job.stage);
    out += ',';
    key(out, "progress");
    out += text_of(progress_, job.progress);
    out += ',';
    key(out, "outputPath");
    text_or_null(out, job.output_path);
    out += ',';
    key(out, "error");
    if (job.error)
        append_json(out, to_json(*job.error));
    else
        out += "null";
    out += ',';
    key(out, "createdAt");
    append_json_integer(out, job.created_at);
    out += ',';
    key(out, "startedAt");
    if (job.started_at)
        append_json_integer(out, *job.started_at);
    else
        out += "null";
    out += ',';
    key(out, "finishedAt");
    if (job.finished_at)
        append_json_integer(out, *job.finished_at);
    else
        out += "null";
    out += '}';
}

}  // namespace vexa
