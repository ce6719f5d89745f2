/*
 * Checks the thumbnail rules: the cache file name derived from an address, base64 encoding, which
 * addresses may be fetched, the image type put into a data URL, and sniffing whether a body is an
 * image.
 */
#include "services/thumbnail/thumbnail_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "infrastructure/thumbnail/thumbnail_cache.h"

namespace vexa {
namespace {

TEST(ThumbnailRulesTest, CacheFileNameIsTheSipHashOfTheAddress) {
    EXPECT_EQ(thumbnail_cache_path("/c", "abc"), std::filesystem::path("/c/ef09e0f4895a251d.cache"));
    // Zero-padded to 16 digits, and only hex: nothing in the address reaches the name.
    auto name = thumbnail_cache_path("/c", "https://x/../../etc/passwd").filename().string();
    // The name is 22 characters: 16 hex digits followed by .cache, so no path text from the
    // address reaches it.
    EXPECT_EQ(name.size(), 22u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
    EXPECT_NE(thumbnail_cache_path("/c", "https://a/1.jpg"), thumbnail_cache_path("/c", "https://a/2.jpg"));
}

TEST(ThumbnailRulesTest, Base64) {
    // Standard alphabet with = padding: one input byte gives two characters and ==, two bytes give
    // three characters and =, and three give four. A zero byte is encoded like any other.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(encode_base64(in), out) << in;
    // No line breaks, however long.
    EXPECT_EQ(encode_base64(std::string(300, 'a')), [] {
        std::string expected;
        for (int i = 0; i < 100; ++i) expected += "YWFh";
        return expected;
    }());
}

TEST(ThumbnailRulesTest, OnlyLowerCaseHttpAddressesAreFetched) {
    // Blanks around the address, Unicode ones included, are trimmed. After that only addresses
    // starting with lower-case http or https are returned; upper-case, other or scheme-relative
    // addresses give nothing.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://i.example/a.jpg", "https://i.example/a.jpg"},
        {" \t http://i.example/a.jpg \n", "http://i.example/a.jpg"},
        {"\u3000https://i.example/a.jpg", "https://i.example/a.jpg"},
        {"   ", std::nullopt},
        {"HTTPS://i.example/a.jpg", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"ftp://i.example/a.jpg", std::nullopt},
        {"data:image/png;base64,AAAA", std::nullopt},
        {"//i.example/a.jpg", std::nullopt},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(thumbnail_address(url), expected) << url;
}

TEST(ThumbnailRulesTest, ImageTypeOfTheDataUrl) {
    // The part of the header before any semicolon, with blanks around it dropped, is used only
    // when it is a lower-case image type. Anything else, including a missing or empty header,
    // falls back to image/jpeg.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "image/jpeg"},
        {"", "image/jpeg"},
        {"image/png", "image/png"},
        {"image/webp; charset=binary", "image/webp"},
        {"image/svg+xml ;q=1", "image/svg+xml"},
        {"image/vnd.microsoft.icon", "image/vnd.microsoft.icon"},
        {"IMAGE/PNG", "image/jpeg"},
        {"text/html", "image/jpeg"},
        {"image", "image/jpeg"},
        {"image/", "image/jpeg"},
        {"image/png\x7f", "image/jpeg"},
        {"image/p\"ng", "image/jpeg"},
        {"image/png,text/html", "image/jpeg"},
        {"image/PNG", "image/jpeg"},
        {"image/png\t", "image/png"},
    };
    for (const auto& [header, expected] : cases)
        EXPECT_EQ(thumbnail_image_type(header), expected) << header.value_or("<none>");
}

TEST(ThumbnailRulesTest, ImageBodiesAreRecognised) {
    // Bodies are judged by their leading bytes. Text counts only when it is SVG, after optional
    // leading blanks or an XML declaration, so HTML, other XML and JSON error bodies are refused.
    const std::pair<std::string, bool> cases[] = {
        {std::string("\xFF\xD8\xFF\xE0", 4), true},
        {std::string("\x89PNG\r\n\x1A\n....", 12), true},
        {"GIF89a...", true},
        {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), true},
        {std::string("\x00\x00\x00\x1C"
                     "ftypavif",
                     12),
         true},
        {"  <svg xmlns='http://www.w3.org/2000/svg'/>", true},
        {"<?xml version='1.0'?><svg/>", true},
        {"", false},
        {"<!DOCTYPE html><html>", false},
        {"<?xml version='1.0'?><rss/>", false},
        {"{\"error\":1}", false},
    };
    for (const auto& [body, expected] : cases) EXPECT_EQ(looks_like_image(body), expected) << body;
}

}  // namespace
}  // namespace vexa
