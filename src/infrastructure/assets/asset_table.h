#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vexa {

// One stored front-end file: its key ("/index.html") and its Brotli-compressed bytes.
struct StoredAsset {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
};

using AssetTable = std::span<const StoredAsset>;

// The decompressed bytes of the file stored under `key`, or nothing when the
// key is unknown or its bytes do not decompress.
std::optional<std::string> lookup_asset(AssetTable table, std::string_view key);

struct AssetResponse {
    int status;
    std::string content_type;
    std::string body;
};

// Answers one request path of the page's own origin (the URL's path; query and
// fragment may still be attached): the stored file, else the entry page.
AssetResponse serve_asset(AssetTable table, std::string_view request_path);

// The content type of a stored file by its extension.
std::string content_type_for(std::string_view key);

}  // namespace vexa
