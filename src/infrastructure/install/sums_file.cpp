/*
 * Finds the published SHA-256 of a downloaded file in a sums text and compares a download's hash
 * against it. The text is first made valid UTF-8, split into lines at "\n", and each line is split
 * into tokens at Unicode white space. find_listed_digest matches a line's second token against the
 * asset name, and find_single_file_digest falls back to the only digest-shaped token in the whole
 * text. digest_mismatch compares against sha256_hex exactly, so the expected digest must be lower
 * case, as both finders return it.
 */
#include "infrastructure/install/sums_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "infrastructure/install/sha256.h"
#include "models/text.h"

namespace vexa {
namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digest(std::string_view token) {
    // Only exactly 64 hexadecimal digits in either case pass: a 63-digit token, or one containing
    // "g", is rejected.
    return token.size() == 64 && std::all_of(token.begin(), token.end(), is_hex_digit);
}

// Unicode White_Space as UTF-8, for splitting decoded text into tokens.
std::size_t white_space_length(std::string_view text, std::size_t at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    // ASCII space and tab through carriage return (0x09 to 0x0d) are one-byte blanks.
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    static constexpr std::string_view kWide[] = {
        "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\xa8",
        "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
    };
    for (auto mark : kWide)
        if (text.substr(at, mark.size()) == mark) return mark.size();
    // U+2000..U+200A
    if (c == 0xe2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
        unsigned char last = static_cast<unsigned char>(text[at + 2]);
        if (last >= 0x80 && last <= 0x8a) return 3;
    }
    return 0;
}

std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = std::string_view::npos;
    // start marks the first byte of the token being gathered and is npos between tokens. A
    // multibyte blank moves i past its whole length.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t blank = white_space_length(text, i);
        if (blank == 0) {
            if (start == std::string_view::npos) start = i;
            ++i;
            continue;
        }
        if (start != std::string_view::npos) result.push_back(text.substr(start, i - start));
        start = std::string_view::npos;
        i += blank;
    }
    // A token that runs to the end of the text has no blank after it, so it is flushed here.
    if (start != std::string_view::npos) result.push_back(text.substr(start));
    return result;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> result;
    while (!text.empty()) {
        auto end = text.find('\n');
        // A "\r" before the newline stays in the line, but tokens() treats it as a blank, so lists
        // with CRLF line ends read the same.
        result.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

}  // namespace

std::optional<std::string> find_listed_digest(std::string_view sums_text, std::string_view asset) {
    std::string text = replace_invalid_utf8(sums_text);
    for (auto line : lines(text)) {
        auto parts = tokens(line);
        if (parts.size() < 2) continue;
        std::string_view name = parts[1];
        while (!name.empty() && name.front() == '*') name.remove_prefix(1);
        // A line that names the asset but has a malformed digest is skipped, and later lines are
        // still tried.
        if (ascii_iequals(name, asset) && is_digest(parts[0])) return ascii_lower(parts[0]);
    }
    return std::nullopt;
}

std::optional<std::string> find_single_file_digest(std::string_view sums_text, std::string_view asset) {
    if (auto listed = find_listed_digest(sums_text, asset)) return listed;
    std::string text = replace_invalid_utf8(sums_text);
    std::optional<std::string> found;
    for (auto token : tokens(text)) {
        if (!is_digest(token)) continue;
        // A second digest-shaped token makes the answer ambiguous, so nothing is returned rather
        // than the first one.
        if (found) return std::nullopt;
        found = ascii_lower(token);
    }
    return found;
}

std::optional<std::string> digest_mismatch(std::string_view expected, std::string_view bytes) {
    std::string actual = sha256_hex(bytes);
    // The comparison is exact: an expected digest in upper case never matches.
    if (actual == expected) return std::nullopt;
    return fmt::format("expected {}, got {}", expected, actual);
}

}  // namespace vexa
