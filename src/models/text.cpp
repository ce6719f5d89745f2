#include "models/text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vexa {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// What a lead byte promises: the sequence length and the allowed range of the
// second byte (narrowed to exclude overlongs, surrogates and values above U+10FFFF).
struct SequenceRule {
    std::size_t length;
    std::uint8_t min_second;
    std::uint8_t max_second;
};

std::optional<SequenceRule> rule_for(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return SequenceRule{2, 0x80, 0xBF};
    if (lead == 0xE0) return SequenceRule{3, 0xA0, 0xBF};
    if (lead == 0xED) return SequenceRule{3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return SequenceRule{3, 0x80, 0xBF};
    if (lead == 0xF0) return SequenceRule{4, 0x90, 0xBF};
    if (lead == 0xF4) return SequenceRule{4, 0x80, 0x8F};
    if (lead >= 0xF1 && lead <= 0xF3) return SequenceRule{4, 0x80, 0xBF};
    return std::nullopt;
}

// Counts the bytes at `pos` that fit the lead byte's rule (at least one).
std::size_t fitting_prefix(std::string_view text, std::size_t pos, const SequenceRule& rule) {
    std::size_t i = 1;
    while (i < rule.length && pos + i < text.size()) {
        auto b = static_cast<std::uint8_t>(text[pos + i]);
        std::uint8_t lo = i == 1 ? rule.min_second : 0x80, hi = i == 1 ? rule.max_second : 0xBF;
        if (b < lo || b > hi) break;
        ++i;
    }
    return i;
}

// Decodes one well-formed sequence at `pos`, or nothing when the bytes there
// do not form one.
std::optional<Decoded> decode_at(std::string_view text, std::size_t pos) {
    auto lead = static_cast<std::uint8_t>(text[pos]);
    if (lead < 0x80) return Decoded{lead, 1};
    auto rule = rule_for(lead);
    if (!rule || fitting_prefix(text, pos, *rule) != rule->length) return std::nullopt;
    char32_t value = lead & (rule->length == 2 ? 0x1F : rule->length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < rule->length; ++i) value = (value << 6) | (text[pos + i] & 0x3F);
    return Decoded{value, rule->length};
}

// Length of the maximal ill-formed subpart at `pos`, so that one broken
// sequence becomes one replacement character.
std::size_t ill_formed_length(std::string_view text, std::size_t pos) {
    auto rule = rule_for(static_cast<std::uint8_t>(text[pos]));
    return rule ? fitting_prefix(text, pos, *rule) : 1;
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    // A continuation byte (10xxxxxx) at the cut belongs to the character before it.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto decoded = decode_at(text, pos);
        if (!decoded) return false;
        pos += decoded->length;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (auto decoded = decode_at(text, pos)) {
            out.append(text.substr(pos, decoded->length));
            pos += decoded->length;
        } else {
            out.append(kReplacement);
            pos += ill_formed_length(text, pos);
        }
    }
    return out;
}

std::string trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto decoded = decode_at(text, begin);
        if (!decoded || !is_white_space(decoded->code_point)) break;
        begin += decoded->length;
    }
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        auto decoded = decode_at(text, pos);
        std::size_t length = decoded ? decoded->length : 1;
        if (!decoded || !is_white_space(decoded->code_point)) end = pos + length;
        pos += length;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace vexa
