#pragma once

#include <string_view>

namespace vexa {

// True when the release tag `latest` is newer than the installed `current`.
// Leading lower-case "v"s are dropped, both texts are split at ".", and each
// piece is read as an unsigned decimal (one leading "+" allowed); a piece
// that is not such a number, and a missing piece, count as 0. The first
// differing piece from the left decides.
bool is_newer_engine_version(std::string_view latest, std::string_view current);

// A release tag that may become part of a download address: 1 to 64 ASCII
// letters, digits, ".", "-" or "_", and neither "." nor "..", which would
// step out of the release's path.
bool is_valid_release_tag(std::string_view tag);

}  // namespace vexa
