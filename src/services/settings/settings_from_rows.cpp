#include "services/settings/settings_from_rows.h"

#include <optional>
#include <string_view>

#include "models/json_reader.h"
#include "models/text.h"
#include "services/settings/settings_rules.h"

namespace vexa {
namespace {

using Json = nlohmann::ordered_json;

// The JSON reader skips a leading byte-order mark, but it is not white space,
// so a value that starts with one is unusable.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The stored value as one JSON value (white space around it allowed), or
// nothing when the row is missing or its text is not JSON.
std::optional<Json> stored_json(const StoredSettings& rows, std::string_view key) {
    auto row = rows.find(key);
    if (row == rows.end() || row->second.starts_with(kByteOrderMark)) return std::nullopt;
    auto parsed = parse_json(row->second);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::optional<std::string> stored_text(const StoredSettings& rows, std::string_view key) {
    auto value = stored_json(rows, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A whole number from 0 to 255; a float, a sign or a quoted number is unusable.
std::optional<std::uint8_t> stored_byte(const StoredSettings& rows, std::string_view key) {
    auto value = stored_json(rows, key);
    if (!value || !value->is_number_unsigned()) return std::nullopt;
    auto number = value->get<std::uint64_t>();
    if (number > 255) return std::nullopt;
    return static_cast<std::uint8_t>(number);
}

std::optional<bool> stored_bool(const StoredSettings& rows, std::string_view key) {
    auto value = stored_json(rows, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

// Null, a blank text, an unusable value and a text longer than the field's
// limit all leave an optional text absent, so only the normalised text matters.
std::optional<std::string> stored_optional_text(const StoredSettings& rows, std::string_view key,
                                                std::size_t limit) {
    auto text = normalize_optional_text(stored_text(rows, key));
    if (text && text->size() > limit) return std::nullopt;
    return text;
}

template <std::size_t N>
void take_choice(std::string& field, const StoredSettings& rows, std::string_view key,
                 const std::array<std::string_view, N>& choices) {
    if (auto text = stored_text(rows, key); text && is_one_of(*text, choices)) field = std::move(*text);
}

void take_in_range(std::uint8_t& field, const StoredSettings& rows, std::string_view key, std::uint8_t min,
                   std::uint8_t max) {
    if (auto number = stored_byte(rows, key); number && *number >= min && *number <= max) field = *number;
}

}  // namespace

Settings settings_from_rows(const StoredSettings& rows, Settings defaults) {
    Settings settings = std::move(defaults);

    if (auto dir = stored_optional_text(rows, "downloadDir", kMaxPathSettingBytes))
        settings.download_dir = std::move(*dir);
    take_choice(settings.default_preset, rows, "defaultPreset", kPresetChoices);
    take_in_range(settings.concurrency, rows, "concurrency", kMinConcurrency, kMaxConcurrency);
    if (auto text = stored_text(rows, "outputTemplate")) {
        std::string trimmed = trim_unicode_space(*text);
        if (has_extension_placeholder(trimmed) && trimmed.size() <= kMaxOutputTemplateBytes)
            settings.output_template = std::move(trimmed);
    }
    settings.ffmpeg_path = stored_optional_text(rows, "ffmpegPath", kMaxPathSettingBytes);
    take_choice(settings.theme, rows, "theme", kThemeChoices);

    // `proxy` comes first: a database from before the proxy mode existed has
    // a proxy row but no mode row, and a proxy there meant "use it".
    settings.proxy = stored_optional_text(rows, "proxy", kMaxProxyBytes);
    if (auto mode = stored_text(rows, "proxyMode")) {
        if (is_one_of(*mode, kProxyModeChoices)) settings.proxy_mode = std::move(*mode);
    } else if (settings.proxy) {
        settings.proxy_mode = "manual";
    }

    settings.cookies_from_browser =
        stored_optional_text(rows, "cookiesFromBrowser", kMaxCookiesFromBrowserBytes);
    settings.cookies_file = stored_optional_text(rows, "cookiesFile", kMaxPathSettingBytes);
    settings.rate_limit = stored_optional_text(rows, "rateLimit", kMaxRateLimitBytes);
    take_in_range(settings.concurrent_fragments, rows, "concurrentFragments", kMinConcurrentFragments,
                  kMaxConcurrentFragments);
    settings.impersonate = stored_optional_text(rows, "impersonate", kMaxImpersonateBytes);
    if (auto notify = stored_bool(rows, "notifyOnFinish")) settings.notify_on_finish = *notify;
    take_choice(settings.engine_channel, rows, "engineChannel", kEngineChannelChoices);
    if (auto check = stored_bool(rows, "autoCheckUpdate")) settings.auto_check_update = *check;
    settings.new_download_shortcut = stored_optional_text(rows, "newDownloadShortcut", kMaxShortcutBytes);

    return settings;
}

}  // namespace vexa
