/*
 * Reads and writes the JSON records of the self-update: a release and its installer, the cached
 * state of the last check and the pending-install record. Each reader parses the text, then runs a
 * static table of field readers through read_record; the writers fill ordered_json objects in the
 * same key order the readers list. resolve_offered_asset_url checks an offered installer before
 * any download and turns its address into a full HTTPS one. The digest and entity-tag helpers
 * check values taken from the server before they are used.
 */
#include "infrastructure/update/update_records.h"

#include <fmt/format.h>

#include "models/text.h"

namespace vexa {
namespace {

using Json = nlohmann::ordered_json;

// Indents by two spaces and leaves non-ASCII text as it is; replace puts U+FFFD in place of
// ill-formed UTF-8 instead of letting dump throw.
std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// The tables are static, so they are built once on first use and shared by later calls.
ReadResult<UpdateAsset> read_update_asset(const Json& value) {
    static const std::vector<FieldReader<UpdateAsset>> fields = {
        field("name", false, &UpdateAsset::name, read_string),
        field("size", false, &UpdateAsset::size, read_u64),
        field("sha256", false, &UpdateAsset::sha256, read_string),
        field("url", false, &UpdateAsset::url, read_string),
    };
    return read_record(value, "struct UpdateAsset", fields);
}

// Only `version` and `asset` are marked required; any other key that is missing keeps the member's
// default, such as false for `mandatory`.
ReadResult<UpdateInfo> read_update_info(const Json& value, std::string_view expected) {
    static const std::vector<FieldReader<UpdateInfo>> fields = {
        field("version", true, &UpdateInfo::version, read_string),
        field("notes", false, &UpdateInfo::notes, read_string),
        field("publishedAt", false, &UpdateInfo::published_at, read_optional_string),
        field("mandatory", false, &UpdateInfo::mandatory, read_bool),
        field("minSupported", false, &UpdateInfo::min_supported, read_string),
        field("asset", true, &UpdateInfo::asset, read_update_asset),
        field("etag", false, &UpdateInfo::etag, read_string),
    };
    return read_record(value, expected, fields);
}

ReadResult<UpdateInfo> read_server_release(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    return read_update_info(*parsed, "struct ServerRelease");
}

// Writing `publishedAt` as null instead of leaving it out keeps every key present, and
// read_update_info accepts null only there.
Json serialize_update_info(const UpdateInfo& info) {
    Json asset;
    asset["name"] = info.asset.name;
    asset["size"] = info.asset.size;
    asset["sha256"] = info.asset.sha256;
    asset["url"] = info.asset.url;
    Json out;
    out["version"] = info.version;
    out["notes"] = info.notes;
    out["publishedAt"] = info.published_at ? Json(*info.published_at) : Json(nullptr);
    out["mandatory"] = info.mandatory;
    out["minSupported"] = info.min_supported;
    out["asset"] = std::move(asset);
    out["etag"] = info.etag;
    return out;
}

ReadResult<UpdateCache> read_update_cache_text(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    // A null release is read as "no release", while a release that is present must pass the strict
    // read_update_info.
    auto read_release = [](const Json& value) -> ReadResult<std::optional<UpdateInfo>> {
        if (value.is_null()) return std::optional<UpdateInfo>{};
        auto info = read_update_info(value);
        if (!info) return tl::unexpected(std::move(info.error()));
        return std::optional<UpdateInfo>(std::move(*info));
    };
    // No key is required, so a state file without `lastCheck` or `release` still reads, and those
    // members stay empty.
    static const std::vector<FieldReader<UpdateCache>> fields = {
        field("endpoint", false, &UpdateCache::endpoint, read_string),
        field("channel", false, &UpdateCache::channel, read_string),
        field("etag", false, &UpdateCache::etag, read_string),
        field("lastCheck", false, &UpdateCache::last_check, read_optional_u64),
        field("release", false, &UpdateCache::release, read_release),
    };
    return read_record(*parsed, "struct UpdateCache", fields);
}

std::string update_cache_text(const UpdateCache& cache) {
    Json out;
    out["endpoint"] = cache.endpoint;
    out["channel"] = cache.channel;
    out["etag"] = cache.etag;
    // An absent last check or release is written as null, which the reader turns back into an
    // empty value.
    out["lastCheck"] = cache.last_check ? Json(*cache.last_check) : Json(nullptr);
    out["release"] = cache.release ? serialize_update_info(*cache.release) : Json(nullptr);
    return pretty(out);
}

ReadResult<PendingUpdate> read_pending_update_text(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    // All four keys are marked required, so a record missing any one of them is unreadable.
    static const std::vector<FieldReader<PendingUpdate>> fields = {
        field("version", true, &PendingUpdate::version, read_string),
        field("installer", true, &PendingUpdate::installer, read_string),
        field("previousVersion", true, &PendingUpdate::previous_version, read_string),
        field("startedAt", true, &PendingUpdate::started_at, read_u64),
    };
    return read_record(*parsed, "struct PendingUpdate", fields);
}

std::string pending_update_text(const PendingUpdate& record) {
    Json out;
    out["version"] = record.version;
    out["installer"] = record.installer;
    out["previousVersion"] = record.previous_version;
    out["startedAt"] = record.started_at;
    return pretty(out);
}

Result<std::string> resolve_offered_asset_url(const UpdateAsset& asset, std::string_view endpoint) {
    auto invalid = [](std::string message) {
        return fail(new_app_error("update_asset_invalid", std::move(message)));
    };
    // Checks run in order and stop at the first failure: size, then digest form, then name, then
    // address.
    if (asset.size == 0) return invalid("更新包大小非法（0 字节）");
    if (!is_sha256_hex(asset.sha256)) return invalid("更新包 SHA-256 格式非法，已拒绝下载");
    const std::string& name = asset.name;
    // A name with a slash, a backslash or ".." is refused so it cannot point outside the installer
    // directory.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
        name.find("..") != std::string::npos)
        return invalid("更新包文件名不安全：" + name);
    std::string url = trim_unicode_space(asset.url);
    // An absolute HTTPS address is returned as it is, after trimming.
    if (url.starts_with("https://")) return url;
    if (url.starts_with("/")) {
        std::string joined = fmt::format("{}/{}", endpoint, std::string_view(url).substr(1));
        if (!joined.starts_with("https://")) return invalid("更新包地址必须是 HTTPS，已拒绝明文下载");
        return joined;
    }
    return invalid("更新包地址格式不受支持：" + url);
}

bool is_visible_ascii(std::string_view text) {
    for (char c : text)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

bool is_sha256_hex(std::string_view text) {
    // Digits are lower-cased one by one before the range test, so upper-case digests are accepted.
    std::string trimmed = trim_unicode_space(text);
    if (trimmed.size() != 64) return false;
    for (char c : trimmed) {
        char l = ascii_lower(c);
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return false;
    }
    return true;
}

bool digest_matches(std::string_view expected, std::string_view computed) {
    // Only the expected side is trimmed; the computed digest is taken as it stands.
    return ascii_iequals(trim_unicode_space(expected), computed);
}

}  // namespace vexa
