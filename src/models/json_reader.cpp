#include "models/json_reader.h"

#include <set>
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

// Watches the parser's events: remembers the first key that an object
// repeats (one set of keys per open object), and leaves out every array and
// object deeper than the limit, noting where the first one was.
class ParseGuard {
  public:
    explicit ParseGuard(std::size_t max_depth) : max_depth_(max_depth) {}

    // `depth` is the nesting level of the array or object that the event
    // starts or ends, and one more than its object's level for a key.
    bool on_event(int depth, Json::parse_event_t event, const Json& parsed) {
        const auto level = static_cast<std::size_t>(depth);
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                if (level >= max_depth_) {
                    // Left out, with all it holds: no event inside it is kept either.
                    if (!too_deep_at_)
                        too_deep_at_.emplace(keys_.begin(), keys_.begin() + static_cast<long>(level));
                    return false;
                }
                keys_.resize(level + 1);
                keys_[level].reset();
                if (event == Json::parse_event_t::object_start) open_objects_.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                // Only the objects that were kept report their end.
                if (!open_objects_.empty()) open_objects_.pop_back();
                break;
            case Json::parse_event_t::key:
                if (level == 0 || level > max_depth_ || !parsed.is_string())
                    break;  // inside a value left out
                keys_[level - 1] = parsed.get<std::string>();
                if (!duplicate_ && !open_objects_.empty() &&
                    !open_objects_.back().insert(parsed.get_ref<const std::string&>()).second)
                    duplicate_ = parsed.get<std::string>();
                break;
            default:
                break;
        }
        return true;
    }

    const std::optional<std::string>& duplicate() const { return duplicate_; }
    std::optional<JsonKeyPath> take_too_deep_at() { return std::move(too_deep_at_); }

  private:
    std::size_t max_depth_;
    std::vector<std::set<std::string>> open_objects_;
    // The key being read in each open array or object, by level.
    JsonKeyPath keys_;
    std::optional<std::string> duplicate_;
    std::optional<JsonKeyPath> too_deep_at_;
};

template <class T>
ReadResult<std::optional<T>> read_optional(const Json& value, ReadResult<T> (*reader)(const Json&)) {
    if (value.is_null()) return std::optional<T>();
    auto parsed = reader(value);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    return std::optional<T>(std::move(*parsed));
}

}  // namespace

ReadResult<PrunedJson> parse_json_pruned(std::string_view text, std::size_t max_depth) {
    ParseGuard guard(max_depth);
    Json::parser_callback_t callback = [&guard](int depth, Json::parse_event_t event, Json& parsed) {
        return guard.on_event(depth, event, parsed);
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), callback);
        if (guard.duplicate()) return tl::unexpected(fmt::format("duplicate field `{}`", *guard.duplicate()));
        return PrunedJson{std::move(value), guard.take_too_deep_at()};
    } catch (const Json::exception& error) {
        return tl::unexpected(std::string(error.what()));
    }
}

ReadResult<Json> parse_json(std::string_view text) {
    auto parsed = parse_json_pruned(text);
    if (!parsed) return tl::unexpected(std::move(parsed.error()));
    if (parsed->too_deep_at) return tl::unexpected(too_deep_error());
    return std::move(parsed->value);
}

std::string too_deep_error(std::size_t max_depth) {
    return fmt::format("nested deeper than {} levels", max_depth);
}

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
    if (!value.is_number()) return tl::unexpected(invalid_type_error(value, "f64"));
    return value.get<double>();
}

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
