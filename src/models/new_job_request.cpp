/*
 * Turns the page's JSON request into a NewJobRequest through a table that read_record walks; each
 * row names the JSON key, whether it is required, the member it fills and the reader that converts
 * the value.
 */
#include "models/new_job_request.h"

#include "models/json_reader.h"

namespace vexa {

tl::expected<NewJobRequest, std::string> deserialize_new_job_request(const nlohmann::ordered_json& value) {
    using R = NewJobRequest;
    // Built on the first call and shared by every later call.
    static const std::vector<FieldReader<R>> fields{
        field("url", true, &R::url, read_string),
        field("title", false, &R::title, read_optional_string),
        field("uploader", false, &R::uploader, read_optional_string),
        field("thumbnail", false, &R::thumbnail, read_optional_string),
        field("duration", false, &R::duration, read_optional_f64),
        field("preset", true, &R::preset, read_string),
        field("outputDir", true, &R::output_dir, read_string),
        field("options", false, &R::options, deserialize_download_options),
    };
    return read_record(value, "struct NewJobRequest", fields);
}

}  // namespace vexa
