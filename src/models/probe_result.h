/*
 * Declares the records a probe fills in, one result holding its playlist entries, formats and
 * chapters, together with the to_json functions that turn them into the page's JSON.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

// What a link holds, as the probe reports it to the page. Written, never read back.

enum class MediaKind { Video, Playlist };
// Unknown is the default of ProbeFormat::kind and is written as "unknown".
enum class FormatKind { Video, Audio, Combined, Unknown };

// Map the enumerations to the words that to_json writes.
const char* media_kind_text(MediaKind kind);
const char* format_kind_text(FormatKind kind);

struct ProbeEntry {
    // Zero unless it is set; it is written as a plain number and is never null.
    std::uint32_t index = 0;
    std::string id;
    std::string title;
    std::string url;
    std::optional<std::string> uploader;
    std::optional<double> duration;  // seconds
    std::optional<std::string> thumbnail;

    bool operator==(const ProbeEntry&) const = default;
};

struct ProbeFormat {
    std::string format_id;
    std::optional<std::string> ext;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> fps;
    std::optional<std::string> vcodec;
    std::optional<std::string> acodec;
    std::optional<std::uint64_t> filesize;  // bytes
    std::optional<double> tbr;
    std::optional<std::string> format_note;
    FormatKind kind = FormatKind::Unknown;

    bool operator==(const ProbeFormat&) const = default;
};

struct ProbeChapter {
    double start_time = 0;  // seconds
    // An absent end is written as null, while start_time is always a number, zero by default.
    std::optional<double> end_time;
    std::string title;

    bool operator==(const ProbeChapter&) const = default;
};

struct ProbeResult {
    std::string id;
    std::string title;
    std::optional<std::string> uploader;
    std::optional<double> duration;  // seconds
    std::optional<std::string> thumbnail;
    std::string webpage_url;
    std::optional<std::string> extractor;
    bool is_live = false;
    MediaKind kind = MediaKind::Video;
    // Empty lists are written as empty JSON arrays.
    std::vector<ProbeEntry> entries;
    std::vector<ProbeFormat> formats;
    std::vector<ProbeChapter> chapters;

    // Compares every member, including the three lists, which are compared element by element and
    // in order.
    bool operator==(const ProbeResult&) const = default;
};

// camelCase keys in declaration order, absent values as null.
nlohmann::ordered_json to_json(const ProbeEntry& entry);
nlohmann::ordered_json to_json(const ProbeFormat& format);
nlohmann::ordered_json to_json(const ProbeChapter& chapter);
nlohmann::ordered_json to_json(const ProbeResult& result);

}  // namespace vexa
