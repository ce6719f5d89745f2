#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vexa {

// The refusal of a request whose arguments are not a JSON object, whatever
// keys its command reads: "invalid args for command `name`: invalid type: ...,
// expected an arguments object".
std::string arguments_not_an_object(std::string_view command, const nlohmann::ordered_json& args);

// Reads a command's arguments; every failure is the JSON-string rejection
// text the page receives ("invalid args `key` for command `name`: ...").
class CommandArgs {
  public:
    CommandArgs(std::string_view command, const nlohmann::ordered_json& args)
        : command_(command), args_(args) {}

    tl::expected<std::string, std::string> required_string(std::string_view key) const;
    tl::expected<bool, std::string> required_bool(std::string_view key) const;
    // Missing or null reads as absent; arguments that are not an object are
    // refused as for a required key.
    tl::expected<std::optional<bool>, std::string> optional_bool(std::string_view key) const;
    tl::expected<std::optional<nlohmann::ordered_json>, std::string> optional_value(
        std::string_view key) const;
    // The raw value of a required key; the caller reads it with a record reader
    // and wraps the reader's text with `invalid()`.
    tl::expected<nlohmann::ordered_json, std::string> required_value(std::string_view key) const;

    std::string invalid(std::string_view key, std::string_view inner) const;

  private:
    std::string missing(std::string_view key) const;

    std::string_view command_;
    const nlohmann::ordered_json& args_;
};

}  // namespace vexa
