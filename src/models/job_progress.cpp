/*
 * Converts JobProgress to and from JSON with six camelCase keys: to_json writes every key, absent
 * values as null, serialize_job_progress turns that into text, and deserialize_job_progress reads
 * it back through a table of field readers.
 */
#include "models/job_progress.h"

#include "models/json_reader.h"
#include "models/json_writer.h"

namespace vexa {

nlohmann::ordered_json to_json(const JobProgress& progress) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["percent"] = json_or_null(progress.percent);
    json["downloadedBytes"] = json_or_null(progress.downloaded_bytes);
    json["totalBytes"] = json_or_null(progress.total_bytes);
    json["speed"] = json_or_null(progress.speed);
    json["eta"] = json_or_null(progress.eta);
    json["filename"] = json_or_null(progress.filename);
    return json;
}

std::string serialize_job_progress(const JobProgress& progress) { return write_json(to_json(progress)); }

tl::expected<JobProgress, std::string> deserialize_job_progress(const nlohmann::ordered_json& value) {
    // Every entry passes false, so a key may be missing, and the optional readers take null too;
    // this is how the stored "{}" reads back as a progress with nothing set. Each key must match
    // the one to_json writes, or a written progress loses that field on reading.
    static const std::vector<FieldReader<JobProgress>> fields{
        field("percent", false, &JobProgress::percent, read_optional_f64),
        field("downloadedBytes", false, &JobProgress::downloaded_bytes, read_optional_u64),
        field("totalBytes", false, &JobProgress::total_bytes, read_optional_u64),
        field("speed", false, &JobProgress::speed, read_optional_f64),
        field("eta", false, &JobProgress::eta, read_optional_u64),
        field("filename", false, &JobProgress::filename, read_optional_string),
    };
    return read_record(value, "struct JobProgress", fields);
}

}  // namespace vexa
