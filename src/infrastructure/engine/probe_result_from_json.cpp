/*
 * Maps yt-dlp's JSON probe document to a ProbeResult. Small readers return nothing, instead of
 * throwing, for a non-object, a missing key or a value of the wrong JSON type. Through them every
 * field is read as optional. probe_result_from_json decides between a playlist and a video from
 * "_type" or an "entries" array. A playlist maps its entries through probe_entry_from_json. A
 * video maps its formats and chapters through append_mapped, which drops each element its mapper
 * rejects. Formats are classified by their codecs, and other fields count as evidence when codecs
 * are missing.
 */
#include "infrastructure/engine/probe_result_from_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "models/text.h"

namespace vexa {

using Json = nlohmann::ordered_json;

namespace {

// Arrays, null and scalars give nullptr instead of being searched.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_at(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> number_at(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    // Integers and floats both count, and an integer is returned as a double.
    return value->get<double>();
}

bool is_whole_at(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    // Only a non-negative JSON integer counts; 2.0 and -1 do not.
    return value != nullptr && value->is_number_unsigned();
}

// A JSON integer in [0, limit]; floats such as 3.0 are not whole numbers here.
std::optional<std::uint64_t> unsigned_at(const Json& object, std::string_view key, std::uint64_t limit) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    auto number = value->get<std::uint64_t>();
    // A value above `limit` gives nothing; it is not truncated.
    if (number > limit) return std::nullopt;
    return number;
}

std::optional<std::uint32_t> u32_at(const Json& object, std::string_view key) {
    auto number = unsigned_at(object, key, std::numeric_limits<std::uint32_t>::max());
    if (!number) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

// Keys are tried in order, and the first one holding a string wins, even an empty string.
std::optional<std::string> first_text(const Json& object, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (auto text = text_at(object, key)) return text;
    return std::nullopt;
}

std::optional<std::string> uploader_of(const Json& object) {
    return first_text(object, {"uploader", "channel", "creator"});
}

// Trimmed, with "none" and the empty text meaning no codec.
std::optional<std::string> codec_at(const Json& object, std::string_view key) {
    auto text = text_at(object, key);
    if (!text) return std::nullopt;
    auto codec = trim_unicode_space(*text);
    // "none" is compared case-sensitively, after trimming.
    if (codec.empty() || codec == "none") return std::nullopt;
    return codec;
}

// No non-ASCII letter lower-cases into one of "storyboard"'s letters, so the
// ASCII fold finds exactly what a full Unicode fold would.
bool mentions_storyboard(std::string_view note) {
    return ascii_lower(note).find("storyboard") != std::string::npos;
}

// Audio evidence is a resolution of "audio only" in any case, an integer "audio_channels", or an
// extension in the list below, matched exactly and in lower case.
bool has_audio_evidence(const Json& element) {
    auto resolution = text_at(element, "resolution");
    if (resolution && ascii_iequals(*resolution, "audio only")) return true;
    if (is_whole_at(element, "audio_channels")) return true;
    static constexpr std::array<std::string_view, 7> kAudioExts{"m4a", "mp3",  "ogg", "wav",
                                                                "aac", "opus", "flac"};
    auto ext = text_at(element, "ext");
    return ext && std::ranges::find(kAudioExts, *ext) != kAudioExts.end();
}

bool has_picture_evidence(const Json& element) {
    if (is_whole_at(element, "width") || is_whole_at(element, "height")) return true;
    auto resolution = text_at(element, "resolution");
    if (resolution && resolution->find('x') != std::string::npos) return true;
    // Any string "ext" counts as picture evidence, so a format with no codecs but an extension is
    // kept as Unknown.
    return text_at(element, "ext").has_value();
}

// Traces: both codecs give Combined; a video codec with audio evidence gives Audio; no codecs but
// a "width" gives Unknown; no codecs and no evidence at all gives nothing, and the format is
// dropped.
std::optional<FormatKind> decide_kind(const Json& element, bool has_video, bool has_audio) {
    if (has_video && has_audio) return FormatKind::Combined;
    if (has_video) return has_audio_evidence(element) ? FormatKind::Audio : FormatKind::Video;
    if (has_audio || has_audio_evidence(element)) return FormatKind::Audio;
    if (has_picture_evidence(element)) return FormatKind::Unknown;
    return std::nullopt;
}

bool is_playlist(const Json& document) {
    // A missing "_type" compares unequal; the "entries" array alone is then enough.
    if (text_at(document, "_type") == "playlist") return true;
    const Json* entries = member(document, "entries");
    return entries != nullptr && entries->is_array();
}

template <class Record, class Mapper>
void append_mapped(const Json& document, std::string_view key, std::vector<Record>& out, Mapper map) {
    const Json* list = member(document, key);
    if (list == nullptr || !list->is_array()) return;
    for (const auto& element : *list)
        if (auto record = map(element)) out.push_back(std::move(*record));
}

}  // namespace

std::optional<std::string> pick_thumbnail(const Json& value) {
    if (auto thumbnail = text_at(value, "thumbnail")) return thumbnail;
    const Json* thumbnails = member(value, "thumbnails");
    if (thumbnails == nullptr || !thumbnails->is_array() || thumbnails->empty()) return std::nullopt;
    // Only the last element is looked at. If it has no string "url", the result is nothing, even
    // when earlier elements have one.
    return text_at(thumbnails->back(), "url");
}

std::optional<ProbeEntry> probe_entry_from_json(const Json& element, std::size_t position) {
    if (!element.is_object()) return std::nullopt;

    // A blank first address is not replaced by a later key.
    auto url = first_text(element, {"webpage_url", "url", "original_url"});
    if (!url) return std::nullopt;
    ProbeEntry entry;
    entry.url = trim_unicode_space(*url);
    if (entry.url.empty()) return std::nullopt;

    auto id = text_at(element, "id");
    // A blank id becomes "unknown"; a non-blank id is kept untrimmed.
    entry.id = id && !trim_unicode_space(*id).empty() ? *id : "unknown";
    auto title = text_at(element, "title");
    entry.title = title ? trim_unicode_space(*title) : std::string();
    // Falls back to the id, so the title is never empty.
    if (entry.title.empty()) entry.title = entry.id;

    auto index = u32_at(element, "playlist_index");
    // Without a valid "playlist_index", the 1-based position in "entries" is used. The position
    // also counts elements that were dropped, so a third element without an index gets 3.
    entry.index = index ? *index : static_cast<std::uint32_t>(position + 1);
    entry.uploader = uploader_of(element);
    entry.duration = number_at(element, "duration");
    entry.thumbnail = pick_thumbnail(element);
    return entry;
}

std::optional<ProbeFormat> probe_format_from_json(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    auto format_id = text_at(element, "format_id");
    if (!format_id) return std::nullopt;
    auto ext = text_at(element, "ext");
    // Formats in mhtml, whether by extension or by protocol, are dropped, and so are formats whose
    // note mentions storyboards.
    if (ext == "mhtml" || text_at(element, "protocol") == "mhtml") return std::nullopt;
    auto note = text_at(element, "format_note");
    if (note && mentions_storyboard(*note)) return std::nullopt;

    ProbeFormat format;
    format.vcodec = codec_at(element, "vcodec");
    format.acodec = codec_at(element, "acodec");
    auto kind = decide_kind(element, format.vcodec.has_value(), format.acodec.has_value());
    // Dropped when the element shows neither codecs nor any audio or picture evidence.
    if (!kind) return std::nullopt;

    format.kind = *kind;
    format.format_id = std::move(*format_id);
    format.ext = std::move(ext);
    format.width = u32_at(element, "width");
    format.height = u32_at(element, "height");
    format.fps = number_at(element, "fps");
    constexpr auto kAnySize = std::numeric_limits<std::uint64_t>::max();
    format.filesize = unsigned_at(element, "filesize", kAnySize);
    // The exact "filesize" is preferred, with "filesize_approx" as the fallback.
    if (!format.filesize) format.filesize = unsigned_at(element, "filesize_approx", kAnySize);
    format.tbr = number_at(element, "tbr");
    format.format_note = std::move(note);
    return format;
}

std::optional<ProbeChapter> probe_chapter_from_json(const Json& element) {
    auto start = number_at(element, "start_time");
    // A non-object element or a non-numeric "start_time" drops the chapter.
    if (!start) return std::nullopt;
    ProbeChapter chapter;
    chapter.start_time = *start;
    chapter.end_time = number_at(element, "end_time");
    auto title = text_at(element, "title");
    chapter.title = title ? trim_unicode_space(*title) : std::string();
    // fmt rounds an exact tie to the even neighbour: 2.5 gives "2".
    if (chapter.title.empty()) chapter.title = fmt::format("章节 {:.0f}s", *start);
    return chapter;
}

std::optional<ProbeResult> probe_result_from_json(const Json& document, std::string_view probed_link) {
    if (!document.is_object()) return std::nullopt;

    ProbeResult result;
    result.kind = is_playlist(document) ? MediaKind::Playlist : MediaKind::Video;
    auto title = text_at(document, "title");
    // A playlist without a title is kept and given a default title; a video without one is
    // refused.
    if (!title && result.kind == MediaKind::Video) return std::nullopt;
    result.title = title ? std::move(*title) : "未命名播放列表";

    result.id = text_at(document, "id").value_or("unknown");
    result.uploader = uploader_of(document);
    result.duration = number_at(document, "duration");
    result.thumbnail = pick_thumbnail(document);
    // When "webpage_url" is missing, `probed_link` is used in its place.
    result.webpage_url = text_at(document, "webpage_url").value_or(std::string(probed_link));
    result.extractor = first_text(document, {"extractor_key", "extractor"});
    const Json* live = member(document, "is_live");
    // Only a JSON true counts as live; a string "true" does not.
    result.is_live = live != nullptr && live->is_boolean() && live->get<bool>();

    if (result.kind == MediaKind::Playlist) {
        const Json* entries = member(document, "entries");
        if (entries != nullptr && entries->is_array()) {
            std::size_t position = 0;
            for (const auto& element : *entries)
                if (auto entry = probe_entry_from_json(element, position++))
                    result.entries.push_back(std::move(*entry));
        }
        // A playlist returns here, so any "formats" or "chapters" it holds are ignored.
        return result;
    }
    append_mapped(document, "formats", result.formats, probe_format_from_json);
    append_mapped(document, "chapters", result.chapters, probe_chapter_from_json);
    return result;
}

}  // namespace vexa
