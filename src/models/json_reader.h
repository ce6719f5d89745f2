#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace vexa {

// Readers return the error text that the page and the logs show; they never
// throw.
template <class T>
using ReadResult = tl::expected<T, std::string>;

// The deepest nesting of arrays and objects that a document may have. Real
// documents stay far below it. Copying, comparing and writing a value recurse
// once per level, so a much deeper one would overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

// No limit on the number of values of a document.
inline constexpr std::size_t kAnyNumberOfValues = std::numeric_limits<std::size_t>::max();

// How a reader takes a string escape of one half of a UTF-16 surrogate pair
// without the other ("\ud800" alone, or the pair reversed), which stands for
// no character. JSON writers print one for a text that held it (yt-dlp for a
// page's title, JSON.stringify for any string of a page).
enum class LoneSurrogates {
    replace,  // read as U+FFFD, as bytes that are not UTF-8 are read elsewhere
    refuse,   // the document cannot be read
};

// Parses one JSON document in time linear in its length. White space around
// the value is allowed; anything after it, an object that repeats a key, and
// nesting deeper than kMaxJsonDepth are errors.
ReadResult<nlohmann::ordered_json> parse_json(std::string_view text,
                                              LoneSurrogates lone_surrogates = LoneSurrogates::replace);

// The keys from the top of a document down to one of its values; an element
// of an array has no key.
using JsonKeyPath = std::vector<std::optional<std::string>>;

// A document read by parse_json_pruned.
struct PrunedJson {
    nlohmann::ordered_json value;
    // Where the first array or object deeper than the limit was, when there
    // was one. Every such value is left out of `value`.
    std::optional<JsonKeyPath> too_deep_at;
};

// Like parse_json, but a document that nests too deeply is still read, with
// every array and object below `max_depth` levels left out (never built), so
// that the caller can tell what the rest of it says. A document of more than
// `max_values` values (every array, object, text, number, boolean and null,
// those left out included; an object's key counts with its value) is refused
// as soon as the one too many is read.
ReadResult<PrunedJson> parse_json_pruned(std::string_view text, std::size_t max_depth = kMaxJsonDepth,
                                         std::size_t max_values = kAnyNumberOfValues,
                                         LoneSurrogates lone_surrogates = LoneSurrogates::replace);

// "more than {} values"
std::string too_many_values_error(std::size_t max_values);

// `text` with every lone surrogate escape of its strings written as "\ufffd"
// instead, or nothing when it holds none. Escapes keep their length, so the
// parser's error positions stay those of `text`.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text);

// "nested deeper than {} levels"
std::string too_deep_error(std::size_t max_depth = kMaxJsonDepth);

// How the error texts name a value that was found: `null`,
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"abc\"",
// `map`, `sequence`.
std::string describe_json_value(const nlohmann::ordered_json& value);

// "missing field `{}`"
std::string missing_field_error(std::string_view key);
// "invalid type: {}, expected {}"
std::string invalid_type_error(const nlohmann::ordered_json& found, std::string_view expected);

ReadResult<bool> read_bool(const nlohmann::ordered_json& value);
ReadResult<std::string> read_string(const nlohmann::ordered_json& value);
// Any JSON number, whole or not.
ReadResult<double> read_f64(const nlohmann::ordered_json& value);
ReadResult<std::uint64_t> read_u64(const nlohmann::ordered_json& value);

// Optional values: `null` is absent.
ReadResult<std::optional<std::string>> read_optional_string(const nlohmann::ordered_json& value);
ReadResult<std::optional<double>> read_optional_f64(const nlohmann::ordered_json& value);
ReadResult<std::optional<std::uint64_t>> read_optional_u64(const nlohmann::ordered_json& value);

// One key of a record: how to store its value, and whether a record without
// the key is refused. A field that is not required keeps the record's default.
template <class Record>
struct FieldReader {
    std::string_view key;
    bool required;
    std::function<tl::expected<void, std::string>(Record&, const nlohmann::ordered_json&)> read;
};

// Stores the result of `reader(value)` into `record.*member`.
template <class Record, class Member, class Reader>
FieldReader<Record> field(std::string_view key, bool required, Member Record::*member, Reader reader) {
    return {key, required,
            [member, reader](Record& record,
                             const nlohmann::ordered_json& value) -> tl::expected<void, std::string> {
                auto parsed = reader(value);
                if (!parsed) return tl::unexpected(std::move(parsed.error()));
                record.*member = std::move(*parsed);
                return {};
            }};
}

// Reads a record from a JSON object: keys are taken in the object's order and
// matched exactly; unknown keys are skipped; the first bad value ends the read;
// afterwards the first required key that was absent, in the fields' order, is
// reported. `expected` names the record in the type error
// ("struct DownloadOptions").
template <class Record>
ReadResult<Record> read_record(const nlohmann::ordered_json& value, std::string_view expected,
                               const std::vector<FieldReader<Record>>& fields, Record record = {}) {
    if (!value.is_object()) return tl::unexpected(invalid_type_error(value, expected));

    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, element] : value.items()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key) continue;
            auto stored = fields[i].read(record, element);
            if (!stored) return tl::unexpected(std::move(stored.error()));
            seen[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !seen[i]) return tl::unexpected(missing_field_error(fields[i].key));
    return record;
}

}  // namespace vexa
