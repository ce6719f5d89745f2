/*
 * Writes a probe's findings as JSON for the page. Each record type has its own to_json, and
 * to_json of a ProbeResult nests the entry, format and chapter lists through json_list.
 * Enumerations become lower-case words and absent optionals become null, so each object always has
 * all of its keys.
 */
#include "models/probe_result.h"

#include "models/json_writer.h"

namespace vexa {

using Json = nlohmann::ordered_json;

// Any value other than Playlist is written as "video".
const char* media_kind_text(MediaKind kind) { return kind == MediaKind::Playlist ? "playlist" : "video"; }

const char* format_kind_text(FormatKind kind) {
    switch (kind) {
        case FormatKind::Video:
            return "video";
        case FormatKind::Audio:
            return "audio";
        case FormatKind::Combined:
            return "combined";
        // Unknown, like any value outside the four enumerators, leaves the switch and returns
        // "unknown".
        case FormatKind::Unknown:
            break;
    }
    return "unknown";
}

Json to_json(const ProbeEntry& entry) {
    Json json = Json::object();
    json["index"] = entry.index;
    json["id"] = entry.id;
    json["title"] = entry.title;
    json["url"] = entry.url;
    json["uploader"] = json_or_null(entry.uploader);
    json["duration"] = json_or_null(entry.duration);
    json["thumbnail"] = json_or_null(entry.thumbnail);
    return json;
}

Json to_json(const ProbeFormat& format) {
    Json json = Json::object();
    json["formatId"] = format.format_id;
    json["ext"] = json_or_null(format.ext);
    json["width"] = json_or_null(format.width);
    json["height"] = json_or_null(format.height);
    json["fps"] = json_or_null(format.fps);
    json["vcodec"] = json_or_null(format.vcodec);
    json["acodec"] = json_or_null(format.acodec);
    json["filesize"] = json_or_null(format.filesize);
    json["tbr"] = json_or_null(format.tbr);
    json["formatNote"] = json_or_null(format.format_note);
    json["kind"] = format_kind_text(format.kind);
    return json;
}

Json to_json(const ProbeChapter& chapter) {
    Json json = Json::object();
    json["startTime"] = chapter.start_time;
    json["endTime"] = json_or_null(chapter.end_time);
    json["title"] = chapter.title;
    return json;
}

namespace {

// Calls the to_json overload for the element's type on each item in order, so one template serves
// entries, formats and chapters; an empty vector is written as [] rather than null.
template <class T>
Json json_list(const std::vector<T>& items) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(to_json(item));
    return list;
}

}  // namespace

Json to_json(const ProbeResult& result) {
    Json json = Json::object();
    json["id"] = result.id;
    json["title"] = result.title;
    json["uploader"] = json_or_null(result.uploader);
    json["duration"] = json_or_null(result.duration);
    json["thumbnail"] = json_or_null(result.thumbnail);
    json["webpageUrl"] = result.webpage_url;
    json["extractor"] = json_or_null(result.extractor);
    // isLive and kind are never null, because both fields have defaults in the record.
    json["isLive"] = result.is_live;
    json["kind"] = media_kind_text(result.kind);
    json["entries"] = json_list(result.entries);
    json["formats"] = json_list(result.formats);
    json["chapters"] = json_list(result.chapters);
    return json;
}

}  // namespace vexa
