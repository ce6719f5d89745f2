#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexa {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Copies `text`, replacing every ill-formed UTF-8 sequence with U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// True when `text` holds a NUL character. The system cuts a path or an
// argument at the first NUL, so such a text would name something else than
// the one that is checked, stored and shown.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The detail of the error that refuses such a path.
inline constexpr std::string_view kNulInPathDetail = "the path contains a NUL character";

// True when `text` holds U+FFFD, the mark that a conversion put in place of
// bytes that were not UTF-8. A path with it names a folder that does not
// exist under that name (its real name is not UTF-8), and creating it would
// make a new, mangled one.
inline bool has_lost_bytes(std::string_view text) {
    return text.find("\xEF\xBF\xBD") != std::string_view::npos;
}

// The message that refuses such a folder.
inline constexpr std::string_view kNotUtf8FolderMessage =
    "下载目录的名称不是有效的 UTF-8 文本，请选择或新建一个名称可读的目录";

// The longest start of `text` that is at most `max_bytes` long and ends at a
// character's boundary. `text` must be valid UTF-8; so is the result.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Removes Unicode White_Space characters at both ends. `text` must be valid UTF-8.
std::string trim_unicode_space(std::string_view text);

// "A"-"Z" lowered to "a"-"z"; every other byte, UTF-8 included, unchanged.
// Unlike std::tolower it never depends on the locale.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// Equal once both sides are lowered with ascii_lower.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace vexa
