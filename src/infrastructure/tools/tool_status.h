#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vexa {

// State of ffmpeg or of the script runtime.
struct ToolStatus {
    std::string name;  // "ffmpeg", "deno", "node", "bun", or "none"
    bool available = false;
    std::optional<std::string> path;
    std::optional<std::string> version;
    std::optional<std::string> note;

    bool operator==(const ToolStatus&) const = default;
};

// State of yt-dlp.
struct EngineStatus {
    bool available = false;
    std::optional<std::string> path;
    std::optional<std::string> source;  // the candidate's label: "env", "app-data", "app-dir", "path"
    std::optional<std::string> version;
    std::optional<std::string> error;
    // The yt-dlp found first gave no answer in time, its file or its
    // version command: `error` says which. Not part of the JSON form.
    bool unanswered = false;

    bool operator==(const EngineStatus&) const = default;
};

nlohmann::ordered_json to_json(const ToolStatus& status);
nlohmann::ordered_json to_json(const EngineStatus& status);

std::string serialize_tool_status(const ToolStatus& status);

}  // namespace vexa
