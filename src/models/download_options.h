#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <tl/expected.hpp>

namespace vexa {

// Per-job yt-dlp options chosen on the page. The default has every flag off
// and every text empty, the same default the page sends.
struct DownloadOptions {
    bool write_subs = false;
    bool write_auto_subs = false;
    std::string sub_langs;  // comma-separated
    bool embed_subs = false;
    bool embed_thumbnail = false;
    bool add_metadata = false;
    bool write_info_json = false;
    bool embed_chapters = false;
    bool sponsorblock = false;
    std::string sponsorblock_remove;  // comma-separated category ids
    bool archive = false;
    std::string sections;  // time ranges to download

    bool operator==(const DownloadOptions&) const = default;
};

nlohmann::ordered_json to_json(const DownloadOptions& options);
std::string serialize_download_options(const DownloadOptions& options);

// All twelve keys are required; unknown keys are ignored.
tl::expected<DownloadOptions, std::string> deserialize_download_options(const nlohmann::ordered_json& value);

}  // namespace vexa
