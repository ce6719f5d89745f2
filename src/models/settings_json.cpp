/*
 * Converts the user's settings to and from the page's JSON. to_json writes all seventeen fields in
 * record order, with absent optional texts as null. settings_from_json reads them back through a
 * table of field readers that read_record walks, starting from a default-constructed Settings. The
 * two u8 fields go through read_u8, which accepts only integers in range and tells an out-of-range
 * number apart from a value of the wrong type.
 */
#include "models/json_reader.h"
#include "models/json_writer.h"
#include "models/settings.h"

namespace vexa {

nlohmann::ordered_json to_json(const Settings& settings) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["downloadDir"] = settings.download_dir;
    json["defaultPreset"] = settings.default_preset;
    // A uint8_t is written as a JSON number, the form read_u8 accepts on the way back.
    json["concurrency"] = settings.concurrency;
    json["outputTemplate"] = settings.output_template;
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

namespace vexa {
namespace {

// Only JSON integers from 0 to 255 pass. 300 or -1 fail with "invalid value: …, expected u8",
// while 2.5, "2" or true fail as a wrong type.
ReadResult<std::uint8_t> read_u8(const nlohmann::ordered_json& value) {
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255)
        return static_cast<std::uint8_t>(value.get<std::int64_t>());
    if (value.is_number_integer())
        return tl::unexpected(fmt::format("invalid value: {}, expected u8", describe_json_value(value)));
    return tl::unexpected(invalid_type_error(value, "u8"));
}

}  // namespace

ReadResult<Settings> settings_from_json(const nlohmann::ordered_json& value) {
    using S = Settings;
    // Built on the first call and shared by every later call. The rows follow the order of the
    // record.
    static const std::vector<FieldReader<S>> fields = {
        field("downloadDir", true, &S::download_dir, read_string),
        field("defaultPreset", true, &S::default_preset, read_string),
        field("concurrency", true, &S::concurrency, read_u8),
        field("outputTemplate", true, &S::output_template, read_string),
        field("ffmpegPath", false, &S::ffmpeg_path, read_optional_string),
        field("theme", true, &S::theme, read_string),
        field("proxyMode", true, &S::proxy_mode, read_string),
        field("proxy", false, &S::proxy, read_optional_string),
        field("cookiesFromBrowser", false, &S::cookies_from_browser, read_optional_string),
        field("cookiesFile", false, &S::cookies_file, read_optional_string),
        field("rateLimit", false, &S::rate_limit, read_optional_string),
        field("concurrentFragments", true, &S::concurrent_fragments, read_u8),
        field("impersonate", false, &S::impersonate, read_optional_string),
        field("notifyOnFinish", true, &S::notify_on_finish, read_bool),
        field("engineChannel", true, &S::engine_channel, read_string),
        field("autoCheckUpdate", true, &S::auto_check_update, read_bool),
        field("newDownloadShortcut", false, &S::new_download_shortcut, read_optional_string),
    };
    // A field the page left out is absent, not a default.
    Settings blank;
    return read_record(value, "struct Settings", fields, blank);
}

}  // namespace vexa
