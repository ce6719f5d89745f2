#include "models/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace vexa {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `text`, or the
// length of its longest valid prefix (at least 1) negated when it is not
// well-formed, so that one U+FFFD replaces each maximal ill-formed subpart.
int utf8_sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;

    int length = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed second-byte ranges refuse overlong forms after E0 and F0, UTF-16 surrogates
        // after ED, and code points beyond U+10FFFF after F4.
        if (lead == 0xE0) second_min = 0xA0;
        if (lead == 0xED) second_max = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_min = 0x90;
        if (lead == 0xF4) second_max = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 and above start no sequence, so each is replaced
        // on its own.
        return -1;
    }

    for (int i = 1; i < length; ++i) {
        // The count of bytes that fit becomes the negated length. E2 82 cut off at the end gives
        // -2 and one replacement for both. E0 80 gives -1 because 80 is below E0's minimum, and
        // the 80 is then replaced separately.
        if (static_cast<std::size_t>(i) >= text.size()) return -i;
        const unsigned char next = byte(i);
        const unsigned char min = i == 1 ? second_min : 0x80;
        const unsigned char max = i == 1 ? second_max : 0xBF;
        if (next < min || next > max) return -i;
    }
    return length;
}

void write_escaped_control(std::string& out, unsigned char c) {
    switch (c) {
        case '\b':
            out += "\\b";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\r':
            out += "\\r";
            return;
        default: {
            constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

// Bytes that go out as they are; everything else is escaped, checked or replaced.
bool is_plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void write_string(std::string& out, std::string_view text) {
    out += '"';
    // Runs of plain ASCII and valid UTF-8 are not copied byte by byte. They gather between pending
    // and at, and go out in one append when an escape, a replacement or the end is reached.
    std::size_t pending = 0;  // start of the bytes checked but not yet written
    std::size_t at = 0;
    const auto flush = [&] { out.append(text.substr(pending, at - pending)); };
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (is_plain_ascii(c)) {
            ++at;
            continue;
        }
        if (c >= 0x80) {
            const int length = utf8_sequence_length(text.substr(at));
            if (length > 0) {
                at += static_cast<std::size_t>(length);
                continue;
            }
            flush();
            out += kReplacementCharacter;
            // Skips exactly the ill-formed prefix, so the byte after it is checked afresh as a
            // possible lead byte.
            at += static_cast<std::size_t>(-length);
        } else {
            flush();
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else {
                write_escaped_control(out, c);
            }
            ++at;
        }
        pending = at;
    }
    flush();
    out += '"';
}

// Only the low 16 bits are written, so callers split anything above U+FFFF into surrogates first.
void write_unicode_escape(std::string& out, std::uint32_t unit) {
    constexpr char kHex[] = "0123456789abcdef";
    const char escape[] = {'\\',
                           'u',
                           kHex[(unit >> 12) & 0xF],
                           kHex[(unit >> 8) & 0xF],
                           kHex[(unit >> 4) & 0xF],
                           kHex[unit & 0xF]};
    out.append(escape, sizeof escape);
}

// Expects a sequence already accepted by utf8_sequence_length. The length picks how many payload
// bits each byte gives, and any length other than 2 or 3 is read as 4.
std::uint32_t decode_utf8(std::string_view sequence) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(sequence[i]));
    };
    switch (sequence.size()) {
        case 2:
            return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
    }
}

template <class Integer>
void write_integer(std::string& out, Integer value) {
    // 24 bytes hold the longest 64-bit value: 20 digits plus a sign.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void write_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Zero is handled apart so its sign survives: negative zero is written "-0.0".
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }

    // Shortest round-trip digits in the form "[-]d[.ddd]e±XX".
    char buffer[40];
    // With no precision given, to_chars gives the shortest digits that read back exactly.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    // atoi accepts the sign, so "+03" gives 3 and "-07" gives -7.
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    const double magnitude = std::fabs(value);
    // For 1234.5 the scientific form is 1.2345e+03, so the digits are 12345 and point is 4, giving
    // 1234.5. For 0.00012, 1.2e-04 gives point -3, so three zeros follow "0." and the result is
    // 0.00012.
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        const int point = exponent + 1;  // digits before the decimal point
        const auto count = static_cast<int>(digits.size());
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= count) {
            out += digits;
            out.append(static_cast<std::size_t>(point - count), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point));
        }
        return;
    }

    // Outside the range, the exponent is printed with no plus sign and no leading zeros: 1e+16
    // becomes 1e16 and 1.5e-07 becomes 1.5e-7.
    out += digits.front();
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    write_integer(out, exponent);
}

// Recurses once per nesting level. Objects go out in their stored key order, with each key passed
// through the same string writer.
void write_value(std::string& out, const nlohmann::ordered_json& value) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded:
            out += "null";
            return;
        case Type::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Type::number_integer:
            write_integer(out, value.get<std::int64_t>());
            return;
        case Type::number_unsigned:
            write_integer(out, value.get<std::uint64_t>());
            return;
        case Type::number_float:
            write_double(out, value.get<double>());
            return;
        case Type::string:
            write_string(out, value.get_ref<const std::string&>());
            return;
        case Type::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                write_value(out, element);
            }
            out += ']';
            return;
        }
        case Type::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, element] : value.items()) {
                if (!first) out += ',';
                first = false;
                write_string(out, key);
                out += ':';
                write_value(out, element);
            }
            out += '}';
            return;
        }
        case Type::binary: {
            // Never produced by the back end; written as its bytes.
            out += '[';
            bool first = true;
            for (std::uint8_t b : value.get_binary()) {
                if (!first) out += ',';
                first = false;
                write_integer(out, static_cast<unsigned>(b));
            }
            out += ']';
            return;
        }
    }
}

}  // namespace

std::string write_json(const nlohmann::ordered_json& value) {
    std::string out;
    write_value(out, value);
    return out;
}

// Appends without clearing `out`, so the caller can join several values with separators it writes
// itself.
void append_json(std::string& out, const nlohmann::ordered_json& value) { write_value(out, value); }

void append_json_string(std::string& out, std::string_view text) { write_string(out, text); }

void append_json_integer(std::string& out, std::int64_t value) { write_integer(out, value); }

void append_json_double(std::string& out, double value) { write_double(out, value); }

// Text with no byte at 0x80 or above is returned untouched, without building a second string.
std::string ascii_json(std::string text) {
    const auto first =
        std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (first == text.end()) return text;

    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::string_view rest(text);
    // plain is the length of the ASCII run at the front of rest. Each turn copies that run,
    // escapes one sequence, then measures the next run.
    std::size_t plain = static_cast<std::size_t>(first - text.begin());
    while (!rest.empty()) {
        out.append(rest.substr(0, plain));
        rest.remove_prefix(plain);
        if (rest.empty()) break;
        const int length = utf8_sequence_length(rest);
        if (length > 0) {
            const std::uint32_t code_point = decode_utf8(rest.substr(0, static_cast<std::size_t>(length)));
            if (code_point >= 0x10000) {
                write_unicode_escape(out, 0xD800 + ((code_point - 0x10000) >> 10));
                write_unicode_escape(out, 0xDC00 + ((code_point - 0x10000) & 0x3FF));
            } else {
                write_unicode_escape(out, code_point);
            }
            rest.remove_prefix(static_cast<std::size_t>(length));
        } else {
            write_unicode_escape(out, 0xFFFD);
            rest.remove_prefix(static_cast<std::size_t>(-length));
        }
        plain = 0;
        while (plain < rest.size() && static_cast<unsigned char>(rest[plain]) < 0x80) ++plain;
    }
    return out;
}

// Gives the same text a float gets inside write_json; describe_json_value uses it for the reader's
// error texts.
std::string format_json_double(double value) {
    std::string out;
    write_double(out, value);
    return out;
}

}  // namespace vexa
