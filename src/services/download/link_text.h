#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "models/app_error.h"

namespace vexa {

// The link the page sent, as it is probed and stored: ill-formed UTF-8
// replaced, Unicode white space trimmed at both ends. Fails with
// `invalid_url` when nothing is left, when it holds a NUL (yt-dlp would be
// handed only the text before it), or when it is longer than kMaxLinkBytes
// (no site has such links; the system would refuse it as an argument).
Result<std::string> normalize_link(std::string_view text);

inline constexpr std::size_t kMaxLinkBytes = 16 * 1024;

}  // namespace vexa
