#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// Which video a download is, as yt-dlp names it: its extractor and the id it
// gives the video. Jobs whose keys are equal download one video, whatever
// their links looked like ("?si=…", "&t=30s", a short link).
//
// Where the id alone does not tell videos apart, because the extractor makes
// it from the link's own text (the generic extractor takes a direct file's
// name as its id, so "a/trailer.mp4" and "b/trailer.mp4" are both "trailer";
// the embed extractors call the videos of "s1/page.html" and "s2/page.html"
// both "page-1"), the key holds the page address as well, without what
// never reaches the server (the fragment) and without the parameters that
// only ever track a visit ("utm_*", "fbclid", "gclid" and their kind). Any
// other parameter is kept, "t" and "start" included: a server may choose the
// video by any of them, and taking two videos for one would lose one of
// them, while taking one video for two only downloads it twice.
//
// A key longer than kMaxVideoKeyBytes (a long link) is kept as the
// extractor and the SHA-256 digest of the whole key, so it stays comparable.
inline constexpr std::size_t kMaxVideoKeyBytes = 4096;
std::string video_key(std::string_view extractor, std::string_view id, std::string_view page);

// The page address as video_key() compares it.
std::string canonical_page_address(std::string_view page);

// Which streams of a video a file holds, as yt-dlp names the format it chose
// for the file ("137+140", "v360+a64", "hls-720"): a preset comes to the
// same streams as the exact ones it picks. Two jobs of one video in other
// streams write files of different content. Kept as it is up to
// kMaxStreamsKeyBytes, longer as "sha256:" and its digest. Nothing when
// yt-dlp names no format.
inline constexpr std::size_t kMaxStreamsKeyBytes = 256;
std::optional<std::string> streams_key(std::string_view format_id);

// Whether files of one video hold the same streams. A side recorded before
// streams were kept (nothing) matches any streams, as it did then.
bool same_streams(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace vexa
