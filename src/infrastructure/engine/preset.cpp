/*
 * Validates download presets. is_valid_format_id checks one stream id, parse_custom_preset splits
 * a "custom:" text into one id or two ids, and normalize_preset uses that parse to decide whether
 * a preset is kept as given, refused with `invalid_preset`, or replaced. Names that do not begin
 * with "custom:" are never refused; any name not in the short kept list falls back to "best".
 */
#include "infrastructure/engine/preset.h"

#include <fmt/format.h>

#include <array>

namespace vexa {
namespace {

constexpr std::string_view custom_prefix = "custom:";
constexpr std::size_t max_format_id_bytes = 64;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_selector_operator(char c) {
    constexpr std::string_view operators = "+/,[]()*?";
    return operators.find(c) != std::string_view::npos;
}

}  // namespace

bool is_valid_format_id(std::string_view id) {
    // The first byte must be a letter or digit, and each later byte must lie in '!'..'~' (so no
    // space or control byte) and not be a selector operator. Example: "video=60000" passes, while
    // "137+140" fails at '+'.
    if (id.empty() || id.size() > max_format_id_bytes || !is_ascii_alnum(id.front())) return false;
    for (char c : id.substr(1)) {
        if (c < '!' || c > '~' || is_selector_operator(c)) return false;
    }
    return true;
}

std::optional<CustomPreset> parse_custom_preset(std::string_view preset) {
    if (!preset.starts_with(custom_prefix)) return std::nullopt;
    std::string_view rest = preset.substr(custom_prefix.size());
    // Only the first '+' splits the text. A second '+' ends up inside the audio id and fails
    // there. Example: "custom:137+140" gives video "137" and audio "140"; "custom:137+" fails
    // because the audio id is empty.
    auto plus = rest.find('+');
    if (plus == std::string_view::npos) {
        if (!is_valid_format_id(rest)) return std::nullopt;
        return CustomPreset{std::string(rest), std::nullopt};
    }
    std::string_view video = rest.substr(0, plus);
    std::string_view audio = rest.substr(plus + 1);
    if (!is_valid_format_id(video) || !is_valid_format_id(audio)) return std::nullopt;
    return CustomPreset{std::string(video), std::string(audio)};
}

Result<std::string> normalize_preset(std::string_view preset) {
    if (preset.starts_with(custom_prefix)) {
        // The input text is stored as it is; it is not rebuilt from the parsed ids.
        if (parse_custom_preset(preset)) return std::string(preset);
        return fail(
            with_detail(new_app_error("invalid_preset", "自定义格式不正确，请重新选择视频和音频格式"),
                        fmt::format("\"{}\" is not \"custom:\" with one format id or two joined by \"+\" "
                                    "(1 to 64 visible ASCII characters, starting with a letter or digit, "
                                    "without + / , [ ] ( ) * ?)",
                                    preset)));
    }
    constexpr std::array<std::string_view, 3> kept = {"audio", "mp4-720", "mp4-1080"};
    for (auto name : kept) {
        if (preset == name) return std::string(preset);
    }
    // Every other name, the empty text included, is stored as "best".
    return std::string("best");
}

}  // namespace vexa
