#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// The names yt-dlp gives the files of one download, beside its finished file.

// "<folder>/<name without its extension>." for a file yt-dlp names: what the
// partial and stream files of that name start with ("x.mp4.part",
// "x.f137.mp4", "x.f140.m4a.part", "x.temp.mp4").
std::string name_prefix(const std::string& path);

// Whether `candidate` (a path) is a file yt-dlp writes beside the file at
// `path` for the options this program offers: "<base>.<lang>.<format>"
// (subtitles), "<base>.<image extension>" (the thumbnail), "<base>.info.json"
// and "<base>.description", in the same folder, where <base> is the name
// without its extension (or, for a name whose extension yt-dlp does not take
// for the media's own, the whole name). "x extra.jpg" is no sidecar of
// "x.mp4"; "x.f137.mp4", "x.mp4.part" are not sidecars either.
bool is_sidecar_of(std::string_view candidate, const std::string& path);

// The same for a folder entry's name beside the file named `name`.
bool is_sidecar_entry(std::string_view entry, const std::filesystem::path& name);

// "<base>.f<format>.<ext>": one stream of a merge, which yt-dlp deletes once
// the merged file is made. Answers the base.
std::optional<std::string_view> stream_base(std::string_view name);

// A stream of a merge, and not subtitles whose language begins with "f"
// ("x.fr.vtt", which yt-dlp downloads as it does a stream).
bool is_merge_stream(std::string_view name);

// "<name>.part-Frag12" and "<name>.part-Frag12.part": the fragments of a
// download into <name>.
bool is_fragment_of(std::string_view entry, std::string_view name);

// The prefix that the files of a download's final name start with: a stream
// of a merge belongs to the merged name.
std::string download_prefix(const std::string& download);

}  // namespace vexa
