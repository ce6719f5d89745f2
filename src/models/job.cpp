/*
 * Builds the page's JSON form of a Job. Optional fields become null, and options, progress and
 * error are nested through their own to_json. The file record is left out, so that form can never
 * restore `files`.
 */
#include "models/job.h"

#include "models/app_error_json.h"
#include "models/json_writer.h"

namespace vexa {

nlohmann::ordered_json to_json(const Job& job) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = job.id;
    json["url"] = job.url;
    json["title"] = json_or_null(job.title);
    json["uploader"] = json_or_null(job.uploader);
    json["thumbnail"] = json_or_null(job.thumbnail);
    json["duration"] = json_or_null(job.duration);
    json["preset"] = job.preset;
    json["outputDir"] = job.output_dir;
    json["options"] = to_json(job.options);
    // Status is written as its text from job_status_text, not as the enum's number.
    json["status"] = job_status_text(job.status);
    json["stage"] = json_or_null(job.stage);
    json["progress"] = to_json(job.progress);
    json["outputPath"] = json_or_null(job.output_path);
    // Both branches of the conditional must have the type ordered_json, so the null is wrapped
    // explicitly.
    json["error"] = job.error ? to_json(*job.error) : nlohmann::ordered_json(nullptr);
    json["createdAt"] = job.created_at;
    json["startedAt"] = json_or_null(job.started_at);
    json["finishedAt"] = json_or_null(job.finished_at);
    return json;
}

std::string serialize_job(const Job& job) { return write_json(to_json(job)); }

}  // namespace vexa
