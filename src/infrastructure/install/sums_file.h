#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// Reading the published SHA-256 of a downloaded file. Every digest returned
// is 64 lower-case hexadecimal digits.

// The digest of `asset` in a sums list ("<digest> <blanks> [*]<name>" per
// line, as sha256sum writes it): the first line whose name, after its leading
// "*"s, is `asset` (ASCII letters compared in either case) and whose digest is
// 64 hexadecimal digits in either case. A list that names several assets is
// read by name, never by position.
std::optional<std::string> find_listed_digest(std::string_view sums_text, std::string_view asset);

// The digest in a sums file published for one file: the line naming `asset`
// when there is one; otherwise the file's only 64-digit hexadecimal token,
// so a file holding just the digest (or the digest under a heading) is read
// too. Several candidate tokens and none naming `asset` give nothing.
std::optional<std::string> find_single_file_digest(std::string_view sums_text, std::string_view asset);

// Nothing when `bytes` hash to `expected`, else the detail
// "expected {expected}, got {actual}".
std::optional<std::string> digest_mismatch(std::string_view expected, std::string_view bytes);

}  // namespace vexa
