/*
 * Turns JSON text into an ordered_json tree and reads typed values out of it, returning every
 * failure as an error text. parse_json_pruned first rewrites lone surrogate escapes when asked to.
 * It then drives the library's SAX parser with a TreeBuilder, which places each value into the
 * innermost open array or object, counts values, refuses repeated keys and skips containers past
 * the depth limit. parse_json runs the same path with the standard depth and no value limit, and
 * treats any skipped container as an error. The read_ functions check one value's type and build
 * their messages from describe_json_value, which quotes floats with the writer's rule.
 */
#include "models/json_reader.h"

#include <exception>
#include <unordered_set>
#include <vector>

#include "models/json_writer.h"

namespace vexa {
namespace {

using Json = nlohmann::ordered_json;

// Rust-style debug quoting of a text, as the found-value descriptions use it.
std::string quote_text(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Builds the document from the parser's events, in time linear in its
// length: an object's keys are checked for repeats in a hash set of their own
// and appended without the ordered map's own search (one pass over all its
// keys for each key it inserts). Arrays and objects deeper than the limit are
// left out with all they hold, and where the first one was is noted; the
// first repeated key, the value one too many and a syntax error end the read.
class TreeBuilder final : public nlohmann::json_sax<Json> {
  public:
    // One builder serves one parse: its counters, open stack and root are never reset.
    TreeBuilder(std::size_t max_depth, std::size_t max_values)
        : max_depth_(max_depth), max_values_(max_values) {}

    bool null() override { return add(Json()); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
    bool string(string_t& value) override { return add(Json(std::move(value))); }
    // The text parser does not report binary values. Should one arrive, it is counted and stored
    // as null.
    bool binary(binary_t&) override { return add(Json()); }

    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Keys inside a left-out value are neither checked nor kept. Otherwise the key waits in key_
    // until its value is placed or opened. A repeat in the same object ends the read, so
    // {"a":1,"a":2} gives duplicate field `a`.
    bool key(string_t& name) override {
        if (left_out_levels_ > 0) return true;
        if (!open_.back().keys.insert(name).second) {
            error_ = fmt::format("duplicate field `{}`", name);
            return false;
        }
        key_ = std::move(name);
        return true;
    }

    // Syntax errors, including anything after the top-level value, arrive here. The parser's own
    // message becomes the error text, and returning false stops the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        error_ = error.what();
        return false;
    }

    const std::string& error() const { return error_; }
    // Both take_ methods move their member out. Call each once, after sax_parse has succeeded.
    Json take_value() { return std::move(root_); }
    std::optional<JsonKeyPath> take_too_deep_at() { return std::move(too_deep_at_); }

  private:
    // One array or object the parser is inside, innermost last. `key` feeds too_deep_at paths, and
    // `keys` is filled only for objects.
    struct OpenValue {
        Json* value;
        std::optional<std::string> key;        // its key in the object that holds it
        std::unordered_set<std::string> keys;  // an object's keys so far
    };

    // Every value counts, left-out ones too, so pruning cannot hide a large document. With
    // max_values 3, [1,2] counts the array, 1 and 2 and passes, while [1,2,3] fails on the 3 with
    // more than 3 values.
    bool counted() {
        if (++values_ <= max_values_) return true;
        error_ = too_many_values_error(max_values_);
        return false;
    }

    bool add(Json value) {
        if (!counted()) return false;
        if (left_out_levels_ == 0) place(std::move(value));
        return true;
    }

    bool open(Json::value_t type) {
        if (!counted()) return false;
        // A container is left out when one of its holders already is, or when max_depth_
        // containers are open around it. With max_depth 2, the third [ of [[[1]]] is left out.
        if (left_out_levels_ > 0 || open_.size() >= max_depth_) {
            // Only the outermost value of the first left-out run is recorded. The path holds the
            // key of every open container below the root, which has no key, then this value's own
            // key, or nothing inside an array. For example, {"a":{"b":[{}]}} with max_depth 3
            // gives ["a","b",null].
            if (left_out_levels_++ == 0 && !too_deep_at_) {
                too_deep_at_.emplace();
                for (std::size_t level = 1; level < open_.size(); ++level)
                    too_deep_at_->push_back(open_[level].key);
                too_deep_at_->push_back(holder_is_object() ? std::optional<std::string>(key_) : std::nullopt);
            }
            return true;
        }
        // The key is copied here because place moves key_ into the object.
        std::optional<std::string> key;
        if (holder_is_object()) key = key_;
        Json* value = place(Json(type));
        open_.push_back(OpenValue{value, std::move(key), {}});
        return true;
    }

    // Each close matches an open. Inside a left-out value only the counter unwinds, and the stack
    // pops only for containers that were built.
    bool close() {
        if (left_out_levels_ > 0)
            --left_out_levels_;
        else
            open_.pop_back();
        return true;
    }

    bool holder_is_object() const { return !open_.empty() && open_.back().value->is_object(); }

    // Stores `value` where the parser has come to. The values that hold it
    // stay where they are until they are closed: nothing is added beside them
    // meanwhile.
    Json* place(Json value) {
        // With no container open, the value is the whole document.
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& holder = *open_.back().value;
        if (holder.is_array()) {
            auto& items = holder.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        // The key was checked against the object's others already.
        Json::object_t::Container& members = holder.get_ref<Json::object_t&>();
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }

    std::size_t max_depth_;
    std::size_t max_values_;
    std::size_t values_ = 0;
    Json root_;
    std::vector<OpenValue> open_;
    std::string key_;  // the key of the next value of the innermost object
    // How deep the parser is inside the value being left out.
    std::size_t left_out_levels_ = 0;
    // Set by the first left-out value and never cleared, so later ones do not overwrite it.
    std::optional<JsonKeyPath> too_deep_at_;
    std::string error_;
};

std::optional<unsigned> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// The code unit of the escape "\uXXXX" at `at`, or nothing when there is none.
std::optional<unsigned> unicode_escape_at(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        auto digit = hex_digit(text[i]);
        if (!digit) return std::nullopt;
        unit = unit * 16 + *digit;
    }
    return unit;
}

// High halves open a pair and low halves close one; a unit from 0xD800 to 0xDFFF standing alone is
// no character.
bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

template <class T>
ReadResult<std::optional<T>> read_optional(const Json& value, ReadResult<T> (*reader)(const Json&)) {
    // null means absent. Any other value must pass the reader, and the reader's error text is
    // passed on unchanged.
    if (value.is_null()) return std::optional<T>();
    auto parsed = reader(value);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    return std::optional<T>(std::move(*parsed));
}

}  // namespace

ReadResult<PrunedJson> parse_json_pruned(std::string_view text, std::size_t max_depth, std::size_t max_values,
                                         LoneSurrogates lone_surrogates) {
    std::optional<std::string> repaired;
    // The rewritten copy keeps every offset, so parse errors still point into the caller's text.
    // `text` then views the copy, which lives until the function returns.
    if (lone_surrogates == LoneSurrogates::replace) repaired = replace_lone_surrogate_escapes(text);
    if (repaired) text = *repaired;
    TreeBuilder builder(max_depth, max_values);
    // Exceptions thrown while parsing also become an error text, which keeps the rule that readers
    // never throw.
    try {
        // sax_parse returns false when a builder callback refused a value or key, or when a syntax
        // error was reported; builder.error() holds the reason.
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) return tl::unexpected(builder.error());
    } catch (const std::exception& error) {
        return tl::unexpected(std::string(error.what()));
    }
    return PrunedJson{builder.take_value(), builder.take_too_deep_at()};
}

ReadResult<Json> parse_json(std::string_view text, LoneSurrogates lone_surrogates) {
    // No value limit applies here, and any pruned container is reported as an error instead of
    // being skipped.
    auto parsed = parse_json_pruned(text, kMaxJsonDepth, kAnyNumberOfValues, lone_surrogates);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    if (parsed->too_deep_at) return tl::unexpected(too_deep_error());
    return std::move(parsed->value);
}

std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text) {
    std::optional<std::string> out;
    std::size_t at = text.find('\\');
    while (at != std::string_view::npos) {
        auto unit = unicode_escape_at(text, at);
        // Starting two bytes on skips the character after any backslash. A doubled backslash
        // followed by ud800 is therefore read as an escaped backslash and plain letters, and
        // nothing is replaced.
        std::size_t next = at + 2;  // past any other escape, "\\\\" included
        if (unit) {
            next = at + 6;
            bool lone = is_low_surrogate(*unit);
            if (is_high_surrogate(*unit)) {
                auto second = unicode_escape_at(text, next);
                if (second && is_low_surrogate(*second))
                    next += 6;  // a whole pair
                else
                    lone = true;
            }
            if (lone) {
                // The copy is made only at the first replacement, so text with no lone halves
                // costs no allocation and yields nothing. Six bytes replace six, so later offsets
                // stay valid.
                if (!out) out.emplace(text);
                out->replace(at, 6, "\\ufffd");
            }
        }
        at = next < text.size() ? text.find('\\', next) : std::string_view::npos;
    }
    return out;
}

std::string too_many_values_error(std::size_t max_values) {
    return fmt::format("more than {} values", max_values);
}

std::string too_deep_error(std::size_t max_depth) {
    return fmt::format("nested deeper than {} levels", max_depth);
}

// Objects read as "map" and arrays as "sequence". A binary value, which the writer prints as an
// array of bytes, is also a "sequence".
std::string describe_json_value(const Json& value) {
    using Type = Json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded:
            return "null";
        case Type::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Type::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Type::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Type::number_float:
            // Floats are quoted with the writer's own rule, so 1.0 shows as floating point `1.0`
            // and never as an integer.
            return fmt::format("floating point `{}`", format_json_double(value.get<double>()));
        case Type::string:
            return "string " + quote_text(value.get_ref<const std::string&>());
        case Type::object:
            return "map";
        case Type::array:
        case Type::binary:
            return "sequence";
    }
    return "null";
}

std::string missing_field_error(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string invalid_type_error(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

ReadResult<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return tl::unexpected(invalid_type_error(value, "a boolean"));
    return value.get<bool>();
}

ReadResult<std::string> read_string(const Json& value) {
    if (!value.is_string()) return tl::unexpected(invalid_type_error(value, "a string"));
    return value.get<std::string>();
}

ReadResult<double> read_f64(const Json& value) {
    // Integers are accepted and converted, so 3 reads as 3.0. The type error names the target as
    // f64.
    if (!value.is_number()) return tl::unexpected(invalid_type_error(value, "f64"));
    return value.get<double>();
}

// A number stored as signed is refused as an invalid value, not an invalid type: the parser stores
// -3 that way, which gives invalid value: integer `-3`, expected u64. Floats, even 1.0, get the
// invalid type error.
ReadResult<std::uint64_t> read_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer())
        return tl::unexpected(fmt::format("invalid value: {}, expected u64", describe_json_value(value)));
    return tl::unexpected(invalid_type_error(value, "u64"));
}

ReadResult<std::optional<std::string>> read_optional_string(const Json& value) {
    return read_optional<std::string>(value, read_string);
}

ReadResult<std::optional<double>> read_optional_f64(const Json& value) {
    return read_optional<double>(value, read_f64);
}

ReadResult<std::optional<std::uint64_t>> read_optional_u64(const Json& value) {
    return read_optional<std::uint64_t>(value, read_u64);
}

}  // namespace vexa
