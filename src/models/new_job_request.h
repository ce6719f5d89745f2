#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "models/download_options.h"

namespace vexa {

// Input of `enqueue_job` / `enqueue_jobs`. Read only, never written. Texts are
// kept exactly as they arrive; trimming and checks belong to the enqueueing.
struct NewJobRequest {
    std::string url;
    std::optional<std::string> title;
    std::optional<std::string> uploader;
    std::optional<std::string> thumbnail;
    std::optional<double> duration;
    std::string preset;
    std::string output_dir;
    DownloadOptions options;  // the default when the key is absent

    bool operator==(const NewJobRequest&) const = default;
};

// `url`, `preset` and `outputDir` are required; `options` may be absent but
// not null.
tl::expected<NewJobRequest, std::string> deserialize_new_job_request(const nlohmann::ordered_json& value);

}  // namespace vexa
