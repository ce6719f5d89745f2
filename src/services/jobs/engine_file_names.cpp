#include "services/jobs/engine_file_names.h"

#include <algorithm>
#include <array>

#include "models/text.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

bool is_format_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// The extensions yt-dlp gives the files it writes beside a video: a
// thumbnail's (taken from its link; the current yt-dlp allows these only) and
// subtitles' in every format a site may offer them.
constexpr std::array<std::string_view, 18> kThumbnailExtensions = {
    "jpg",   "jpeg", "png", "webp", "gif", "avif", "bmp", "heic", "ico",
    "image", "jfif", "jng", "jpe",  "jxl", "svg",  "tif", "tiff", "wbmp"};
constexpr std::array<std::string_view, 19> kSubtitleExtensions = {
    "vtt",  "srt",  "ass",   "ssa",  "lrc", "ttml", "tt",  "dfxp", "xml", "srv1",
    "srv2", "srv3", "json3", "json", "sbv", "sami", "scc", "fs",   "ismt"};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view item) { return ascii_iequals(text, item); });
}

// What follows "<base>." in a sidecar's name.
bool is_sidecar_suffix(std::string_view suffix) {
    if (suffix == "info.json" || suffix == "description") return true;
    auto dot = suffix.find('.');
    if (dot == std::string_view::npos) return one_of(suffix, kThumbnailExtensions);
    // Subtitles: "<language>.<format>", the language without dots.
    std::string_view format = suffix.substr(dot + 1);
    return dot > 0 && format.find('.') == std::string_view::npos && one_of(format, kSubtitleExtensions);
}

bool is_sidecar_name(std::string_view entry, std::string_view base) {
    return entry.size() > base.size() + 1 && entry.starts_with(base) && entry[base.size()] == '.' &&
           is_sidecar_suffix(entry.substr(base.size() + 1));
}

}  // namespace

std::string name_prefix(const std::string& path) {
    fs::path given(path);
    return (given.parent_path() / given.stem()).string() + ".";
}

// yt-dlp names a sidecar after the name without its extension, or after the
// whole name when its extension is not the media's own (a title with a dot
// in a template without "%(ext)s").
bool is_sidecar_entry(std::string_view entry, const fs::path& name) {
    return entry != name.native() &&
           (is_sidecar_name(entry, name.stem().native()) || is_sidecar_name(entry, name.native()));
}

bool is_sidecar_of(std::string_view candidate, const std::string& path) {
    fs::path given(path);
    fs::path other(candidate);
    return other.parent_path() == given.parent_path() &&
           is_sidecar_entry(other.filename().native(), given.filename());
}

std::optional<std::string_view> stream_base(std::string_view name) {
    auto ext_at = name.rfind('.');
    if (ext_at == std::string_view::npos || ext_at + 1 == name.size()) return std::nullopt;
    std::string_view rest = name.substr(0, ext_at);
    auto at = rest.rfind(".f");
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::string_view format = rest.substr(at + 2);
    if (format.empty() || !std::all_of(format.begin(), format.end(), is_format_id_char)) return std::nullopt;
    return rest.substr(0, at);
}

bool is_merge_stream(std::string_view name) {
    auto base = stream_base(name);
    return base && !is_sidecar_name(name, *base);
}

bool is_fragment_of(std::string_view entry, std::string_view name) {
    const std::string prefix = std::string(name) + ".part-Frag";
    if (!entry.starts_with(prefix)) return false;
    std::string_view rest = entry.substr(prefix.size());
    if (rest.ends_with(".part")) rest.remove_suffix(5);
    return !rest.empty() &&
           std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string download_prefix(const std::string& download) {
    fs::path path(download);
    const std::string name = path.filename().string();  // outlives the base, a view into it
    if (auto base = stream_base(name)) return (path.parent_path() / std::string(*base)).string() + ".";
    return name_prefix(download);
}

}  // namespace vexa
