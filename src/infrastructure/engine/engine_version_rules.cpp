/*
 * Compares dotted version tags piece by piece as numbers, and limits which release tags may be
 * used.
 */
#include "infrastructure/engine/engine_version_rules.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace vexa {
namespace {

// A piece that is not all digits, or overflows 64 bits, reads as 0: "9a" gives 0, "+7" gives 7, ""
// gives 0.
std::uint64_t piece_value(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() ||
        !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc{} || end != piece.data() + piece.size()) return 0;
    return value;
}

// Always yields at least one piece: "v2.10.3" gives [2, 10, 3] and "" gives [0].
std::vector<std::uint64_t> version_pieces(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    std::vector<std::uint64_t> pieces;
    while (true) {
        auto dot = text.find('.');
        pieces.push_back(piece_value(text.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return pieces;
}

bool is_tag_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

}  // namespace

bool is_newer_engine_version(std::string_view latest, std::string_view current) {
    auto newer = version_pieces(latest);
    auto older = version_pieces(current);
    // The shorter list is padded with zeros, so "1.2" equals "1.2.0" and is not newer.
    std::size_t length = std::max(newer.size(), older.size());
    for (std::size_t i = 0; i < length; ++i) {
        std::uint64_t a = i < newer.size() ? newer[i] : 0;
        std::uint64_t b = i < older.size() ? older[i] : 0;
        if (a != b) return a > b;
    }
    return false;
}

bool is_valid_release_tag(std::string_view tag) {
    // "." and ".." consist only of allowed characters, so they are refused by name.
    if (tag.empty() || tag.size() > 64 || tag == "." || tag == "..") return false;
    return std::all_of(tag.begin(), tag.end(), is_tag_char);
}

}  // namespace vexa
