#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/probe_result.h"

namespace vexa {

// Turns yt-dlp's `--dump-single-json` document into what the page shows.
// Nothing when the document is not an object, or is a video without a title.
// `probed_link` (already trimmed) stands in for a missing "webpage_url".
std::optional<ProbeResult> probe_result_from_json(const nlohmann::ordered_json& document,
                                                  std::string_view probed_link);

// Each maps one array element, or leaves it out.
std::optional<ProbeEntry> probe_entry_from_json(const nlohmann::ordered_json& element, std::size_t position);
std::optional<ProbeFormat> probe_format_from_json(const nlohmann::ordered_json& element);
std::optional<ProbeChapter> probe_chapter_from_json(const nlohmann::ordered_json& element);

// "thumbnail", else the last element of "thumbnails" when it has a "url".
std::optional<std::string> pick_thumbnail(const nlohmann::ordered_json& value);

}  // namespace vexa
