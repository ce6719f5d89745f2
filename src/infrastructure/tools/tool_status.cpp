/*
 * Turns tool and engine statuses into ordered JSON objects with a fixed key order, each absent
 * optional written as null; EngineStatus::unanswered is left out of its object.
 */
#include "infrastructure/tools/tool_status.h"

#include "models/json_writer.h"

namespace vexa {
namespace {

// Keeps every key present: a missing value becomes null rather than dropping the key.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const ToolStatus& status) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["name"] = status.name;
    json["available"] = status.available;
    json["path"] = optional_text(status.path);
    json["version"] = optional_text(status.version);
    json["note"] = optional_text(status.note);
    return json;
}

nlohmann::ordered_json to_json(const EngineStatus& status) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["available"] = status.available;
    json["path"] = optional_text(status.path);
    json["source"] = optional_text(status.source);
    json["version"] = optional_text(status.version);
    json["error"] = optional_text(status.error);
    return json;
}

// Only ToolStatus has a text form here.
std::string serialize_tool_status(const ToolStatus& status) { return write_json(to_json(status)); }

}  // namespace vexa
