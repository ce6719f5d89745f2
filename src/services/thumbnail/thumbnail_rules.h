#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

inline constexpr std::size_t kMaxThumbnailBytes = 8 * 1024 * 1024;
inline constexpr std::chrono::seconds kThumbnailTimeLimit{8};
inline constexpr std::string_view kThumbnailUserAgent = "Mozilla/5.0 (X11; Linux x86_64)";

// The trimmed address when it is an http or https one (lower-case scheme);
// nothing for any other text.
std::optional<std::string> thumbnail_address(std::string_view url);

// The type for the data URL: the Content-Type before its ";" when it is an
// image type made of lower-case letters, digits and ".+-" ("image/png");
// "image/jpeg" for anything else or no header.
std::string thumbnail_image_type(const std::optional<std::string>& content_type);

// Whether the bytes begin like an image file (JPEG, PNG, GIF, WebP, BMP, ICO,
// TIFF, AVIF/HEIF, SVG). An error page served with status 200 is not.
bool looks_like_image(std::string_view body);

}  // namespace vexa
