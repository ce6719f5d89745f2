#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "models/app_error.h"

namespace vexa {

// The user's settings, one row per field in table `settings`. Never cached:
// every reader loads the record when it needs it.
//
// The initialisers are the defaults of every field except `download_dir`,
// which depends on the environment; `default_settings()` fills it in.
struct Settings {
    std::string download_dir;
    std::string default_preset = "best";
    std::uint8_t concurrency = 2;
    std::string output_template = "%(title)s [%(id)s].%(ext)s";
    std::optional<std::string> ffmpeg_path;
    std::string theme = "dark";
    std::string proxy_mode = "system";
    std::optional<std::string> proxy;
    std::optional<std::string> cookies_from_browser;
    std::optional<std::string> cookies_file;
    std::optional<std::string> rate_limit;
    std::uint8_t concurrent_fragments = 1;
    std::optional<std::string> impersonate;
    bool notify_on_finish = true;
    std::string engine_channel = "stable";
    bool auto_check_update = true;
    std::optional<std::string> new_download_shortcut;

    bool operator==(const Settings&) const = default;
};

// The 17 camelCase keys in record order; an absent field is null.
nlohmann::ordered_json to_json(const Settings& settings);

// The page's record ("struct Settings" in type errors): ten keys required,
// the seven optional texts may be missing or null; unknown keys are skipped.
// Ranges and choices are persist_settings' business.
tl::expected<Settings, std::string> settings_from_json(const nlohmann::ordered_json& value);

}  // namespace vexa
