/*
 * Pure checks for thumbnails: which address may be fetched, which type goes into the data URL, and
 * whether a downloaded body begins like an image file.
 */
#include "services/thumbnail/thumbnail_rules.h"

#include <algorithm>
#include <array>

#include "models/text.h"

namespace vexa {
namespace {

// Upper-case letters fail, so "image/PNG" falls back to image/jpeg.
bool is_type_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-';
}

std::string_view trim_ascii(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> thumbnail_address(std::string_view url) {
    // Invalid UTF-8 or an embedded NUL rejects the text before any trimming.
    if (!is_valid_utf8(url) || has_nul(url)) return std::nullopt;
    std::string trimmed = trim_unicode_space(url);
    if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) return std::nullopt;
    return trimmed;
}

std::string thumbnail_image_type(const std::optional<std::string>& content_type) {
    const std::string fallback = "image/jpeg";
    if (!content_type) return fallback;
    std::string_view value = *content_type;
    const bool visible =
        std::ranges::all_of(value, [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
    if (!visible || value.size() < 6 || !value.starts_with("image/")) return fallback;
    // Example: "image/svg+xml ; charset=utf-8" is cut at ";" and trimmed to "image/svg+xml"; a
    // bare "image/" leaves an empty subtype and falls back.
    std::string_view type = trim_ascii(value.substr(0, value.find(';')));
    // Only a plain type reaches the data URL the page puts into an <img>.
    std::string_view subtype = type.substr(6);
    if (subtype.empty() || !std::ranges::all_of(subtype, is_type_char)) return fallback;
    return std::string(type);
}

bool looks_like_image(std::string_view body) {
    static constexpr std::array<std::string_view, 8> kSignatures{
        std::string_view("\xFF\xD8\xFF", 3),       // JPEG
        std::string_view("\x89PNG\r\n\x1A\n", 8),  // PNG
        std::string_view("GIF87a", 6),
        std::string_view("GIF89a", 6),
        std::string_view("BM", 2),                // BMP
        std::string_view("\x00\x00\x01\x00", 4),  // ICO
        std::string_view("II*\x00", 4),           // TIFF
        std::string_view("MM\x00*", 4),
    };
    for (auto signature : kSignatures)
        if (body.starts_with(signature)) return true;
    if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") return true;
    // Any body with those four bytes at offset 4 passes, whatever follows them.
    if (body.size() >= 12 && body.substr(4, 4) == "ftyp") return true;  // AVIF, HEIF
    // SVG needs "<svg" or "<?xml" at the start of the first 512 bytes after leading blanks, and
    // "<svg" somewhere in the first 4096, so XML without it is refused.
    std::string_view head = trim_ascii(body.substr(0, 512));
    return (head.starts_with("<svg") || head.starts_with("<?xml")) &&
           body.substr(0, 4096).find("<svg") != std::string_view::npos;
}

}  // namespace vexa
