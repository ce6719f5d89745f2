/*
 * Builds the rejection texts for command arguments and reads typed values out of a JSON arguments
 * object. Only required_value and optional_value look into the object. The typed readers build on
 * them, check the value's type and wrap any failure with invalid(). So every message names both
 * the key and the command.
 */
#include "commands/command_args.h"

#include <fmt/format.h>

#include "models/json_reader.h"

namespace vexa {

std::string arguments_not_an_object(std::string_view command, const nlohmann::ordered_json& args) {
    return fmt::format("invalid args for command `{}`: {}", command,
                       invalid_type_error(args, "an arguments object"));
}

// The inner text follows the key and the command, so a reader's own message keeps its wording and
// only gains this prefix.
std::string CommandArgs::invalid(std::string_view key, std::string_view inner) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, inner);
}

// The key appears twice, once from invalid() and once in the inner text. For key "id" of
// cancel_job this gives "invalid args `id` for command `cancel_job`: command cancel_job missing
// required key id".
std::string CommandArgs::missing(std::string_view key) const {
    return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

tl::expected<nlohmann::ordered_json, std::string> CommandArgs::required_value(std::string_view key) const {
    // Arguments that are not an object fall through to the missing-key text, not to a type error.
    if (args_.is_object()) {
        auto it = args_.find(key);
        // The found value is copied into the result, since the arguments are only held by
        // reference.
        if (it != args_.end()) return *it;
    }
    return tl::unexpected(missing(key));
}

tl::expected<std::optional<nlohmann::ordered_json>, std::string> CommandArgs::optional_value(
    std::string_view key) const {
    // Only a key may be left out: arguments that are no object at all are no
    // request of the page, whichever keys the command reads.
    if (!args_.is_object()) return tl::unexpected(missing(key));
    auto it = args_.find(key);
    // A JSON null counts as absent, the same as a left-out key.
    if (it == args_.end() || it->is_null()) return std::nullopt;
    return *it;
}

tl::expected<std::string, std::string> CommandArgs::required_string(std::string_view key) const {
    auto value = required_value(key);
    if (!value) return tl::unexpected(value.error());
    if (!value->is_string()) return tl::unexpected(invalid(key, invalid_type_error(*value, "a string")));
    return value->get<std::string>();
}

tl::expected<bool, std::string> CommandArgs::required_bool(std::string_view key) const {
    auto value = required_value(key);
    if (!value) return tl::unexpected(value.error());
    if (!value->is_boolean()) return tl::unexpected(invalid(key, invalid_type_error(*value, "a boolean")));
    return value->get<bool>();
}

tl::expected<std::optional<bool>, std::string> CommandArgs::optional_bool(std::string_view key) const {
    auto value = optional_value(key);
    if (!value) return tl::unexpected(value.error());
    // Absent stays an empty optional rather than false, so the caller can tell a left-out flag
    // from false.
    if (!*value) return std::optional<bool>{};
    if (!(*value)->is_boolean())
        return tl::unexpected(invalid(key, invalid_type_error(**value, "a boolean")));
    return std::optional<bool>{(*value)->get<bool>()};
}

}  // namespace vexa
