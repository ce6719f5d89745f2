#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/app_error.h"
#include "models/json_reader.h"

namespace vexa {

// The installer of a release.
struct UpdateAsset {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
    std::string url;
    bool operator==(const UpdateAsset&) const = default;
};

// A release as the program keeps, stores, shows and installs it. The update
// endpoint's answer (a server release) is read into the same shape.
struct UpdateInfo {
    std::string version;
    std::string notes;
    std::optional<std::string> published_at;
    bool mandatory = false;
    std::string min_supported;
    UpdateAsset asset;
    std::string etag;
    bool operator==(const UpdateInfo&) const = default;
};

// The strict readers: a missing `version` or `asset`, null anywhere but
// `publishedAt`, a wrong type (a negative or fractional size included) make
// the record unreadable; unknown keys are ignored. `expected` names the record
// in the error text.
ReadResult<UpdateAsset> read_update_asset(const nlohmann::ordered_json& value);
ReadResult<UpdateInfo> read_update_info(const nlohmann::ordered_json& value,
                                        std::string_view expected = "struct UpdateInfo");
// One JSON document holding one release, a key given twice refused.
ReadResult<UpdateInfo> read_server_release(std::string_view body);

// Every key in its order, `publishedAt` null when absent.
nlohmann::ordered_json serialize_update_info(const UpdateInfo& info);

// "state.json": the entity tag and release of the last answered check.
struct UpdateCache {
    std::string endpoint;
    std::string channel;
    std::string etag;
    std::optional<std::uint64_t> last_check;
    std::optional<UpdateInfo> release;
    bool operator==(const UpdateCache&) const = default;
};

ReadResult<UpdateCache> read_update_cache_text(std::string_view text);
// Indented by two spaces, no line break at the end.
std::string update_cache_text(const UpdateCache& cache);

// "pending-update.json": what the installer started last was meant to install.
struct PendingUpdate {
    std::string version;
    std::string installer;
    std::string previous_version;
    std::uint64_t started_at = 0;
    bool operator==(const PendingUpdate&) const = default;
};

// All four keys are required.
ReadResult<PendingUpdate> read_pending_update_text(std::string_view text);
std::string pending_update_text(const PendingUpdate& record);

// The offered asset's download address, after the checks on size, digest
// form and name; fails with `update_asset_invalid`. A URL starting with "/"
// is joined to the endpoint.
Result<std::string> resolve_offered_asset_url(const UpdateAsset& asset, std::string_view endpoint);

// An entity tag header value is used only when it is visible ASCII (a CR or
// LF would let it add a header to the next request).
bool is_visible_ascii(std::string_view text);

// 64 hexadecimal digits once surrounding white space is removed.
bool is_sha256_hex(std::string_view text);

// The expected digest trimmed, compared with the computed lower-case one
// without regard to ASCII case.
bool digest_matches(std::string_view expected, std::string_view computed);

}  // namespace vexa
