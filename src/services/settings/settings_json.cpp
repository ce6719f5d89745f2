/*
 * Builds the settings record as an ordered JSON object with one key per field, in a fixed order.
 * value_texts writes each key as its own row, and settings_from_rows reads the same keys back.
 */
#include "models/json_writer.h"
#include "services/settings/settings.h"

namespace vexa {

nlohmann::ordered_json to_json(const Settings& settings) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["downloadDir"] = settings.download_dir;
    json["defaultPreset"] = settings.default_preset;
    json["concurrency"] = settings.concurrency;
    json["outputTemplate"] = settings.output_template;
    // An absent optional becomes JSON null. settings_from_rows reads null back as absent, because
    // it is not a string.
    json["ffmpegPath"] = json_or_null(settings.ffmpeg_path);
    json["theme"] = settings.theme;
    json["proxyMode"] = settings.proxy_mode;
    json["proxy"] = json_or_null(settings.proxy);
    json["cookiesFromBrowser"] = json_or_null(settings.cookies_from_browser);
    json["cookiesFile"] = json_or_null(settings.cookies_file);
    json["rateLimit"] = json_or_null(settings.rate_limit);
    json["concurrentFragments"] = settings.concurrent_fragments;
    json["impersonate"] = json_or_null(settings.impersonate);
    json["notifyOnFinish"] = settings.notify_on_finish;
    json["engineChannel"] = settings.engine_channel;
    json["autoCheckUpdate"] = settings.auto_check_update;
    json["newDownloadShortcut"] = json_or_null(settings.new_download_shortcut);
    return json;
}

}  // namespace vexa
