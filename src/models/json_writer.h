#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// The writer of every JSON text the back end emits: command results, event
// payloads and the JSON columns of the database.
//
// Compact, keys in insertion order, only `"`, `\` and U+0000..U+001F escaped,
// every other character written as it is. Invalid UTF-8 inside a text is
// replaced by U+FFFD. Floats use the shortest text that reads back to the same
// value: plain decimal for magnitudes in [1e-5, 1e16) with a whole value keeping
// ".0", exponent form otherwise (1e16, 1.5e-7); NaN and infinities become null.
// Never throws.
std::string write_json(const nlohmann::ordered_json& value);

// The same writer in pieces, appending to `out`: for answers written straight
// into one string without building their tree first.
void append_json(std::string& out, const nlohmann::ordered_json& value);
void append_json_string(std::string& out, std::string_view text);
void append_json_integer(std::string& out, std::int64_t value);
void append_json_double(std::string& out, double value);

// The same JSON text with every character beyond ASCII written as a \u escape
// (a surrogate pair beyond U+FFFF); ill-formed UTF-8 becomes \ufffd. A JSON
// reader gets the same value from it. Text that is ASCII already is returned
// as it is.
std::string ascii_json(std::string text);

// An optional value for a record's JSON form: absent is written as null.
template <class T>
nlohmann::ordered_json json_or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The float rule above on its own, for callers that quote numbers in texts.
std::string format_json_double(double value);

}  // namespace vexa
