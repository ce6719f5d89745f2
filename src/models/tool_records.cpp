/*
 * Writes the engine's update status, the upgrade result and the tool install result as JSON for
 * the page. Keys are camelCase in field order and each absent optional value becomes null, so the
 * page always sees the same keys.
 */
#include "models/tool_records.h"

#include "models/json_writer.h"

namespace vexa {

nlohmann::ordered_json to_json(const EngineUpdateStatus& status) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["channel"] = status.channel;
    json["current"] = json_or_null(status.current);
    json["latest"] = json_or_null(status.latest);
    json["updateAvailable"] = status.update_available;
    json["publishedAt"] = json_or_null(status.published_at);
    json["releaseUrl"] = json_or_null(status.release_url);
    // checkedAt is always a number, and it is 0 when the check time was never set.
    json["checkedAt"] = status.checked_at;
    json["error"] = json_or_null(status.error);
    return json;
}

nlohmann::ordered_json to_json(const EngineUpgradeResult& result) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["path"] = result.path;
    json["version"] = json_or_null(result.version);
    json["target"] = result.target;
    json["previousVersion"] = json_or_null(result.previous_version);
    return json;
}

nlohmann::ordered_json to_json(const ToolInstallResult& result) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["path"] = result.path;
    json["version"] = json_or_null(result.version);
    return json;
}

}  // namespace vexa
