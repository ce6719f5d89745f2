#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vexa {

// The yt-dlp release status: the answer of check_engine_update and the
// payload of engine:update-checked.
struct EngineUpdateStatus {
    std::string channel;  // "stable" or "nightly"
    std::optional<std::string> current;
    std::optional<std::string> latest;
    bool update_available = false;
    std::optional<std::string> published_at;
    std::optional<std::string> release_url;
    std::int64_t checked_at = 0;  // Unix milliseconds
    std::optional<std::string> error;

    bool operator==(const EngineUpdateStatus&) const = default;
};

// The answer of upgrade_engine.
struct EngineUpgradeResult {
    std::string path;
    std::optional<std::string> version;
    std::string target;  // "install-dir" or "app-data"
    std::optional<std::string> previous_version;
};

// The answer of install_ffmpeg and install_deno.
struct ToolInstallResult {
    std::string path;
    std::optional<std::string> version;
};

nlohmann::ordered_json to_json(const EngineUpdateStatus& status);
nlohmann::ordered_json to_json(const EngineUpgradeResult& result);
nlohmann::ordered_json to_json(const ToolInstallResult& result);

}  // namespace vexa
