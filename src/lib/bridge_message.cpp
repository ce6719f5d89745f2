#include "lib/bridge_message.h"

#include "commands/command_args.h"
#include "models/json_reader.h"

namespace vexa {
namespace {

// Compares in time that depends only on the lengths, so a frame cannot learn
// the token one character at a time.
bool same_secret(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return difference == 0;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_json_space(text[at])) ++at;
    return at;
}

// The index just past the string whose opening quote is at `open`, or npos.
std::size_t string_end(std::string_view text, std::size_t open) {
    for (std::size_t at = open + 1; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return std::string_view::npos;
}

// Whether `text` is an object whose first top-level key "token" holds the
// string `token`, written without escapes. Reads the structure only (quotes,
// brackets, commas and the escapes in strings) and stops at that key: a
// message that is no JSON may pass, for the full read to refuse, but the
// page's own requests never fail here.
bool has_token(std::string_view text, std::string_view token) {
    std::size_t at = skip_space(text, 0);
    if (at >= text.size() || text[at] != '{') return false;
    std::size_t depth = 0;
    bool key_next = false;  // the next string at the top level is a key
    for (; at < text.size(); ++at) {
        switch (text[at]) {
            case '{':
            case '[':
                key_next = ++depth == 1;
                break;
            case '}':
            case ']':
                if (--depth == 0) return false;
                break;
            case ',':
                key_next = depth == 1;
                break;
            case '"': {
                std::size_t end = string_end(text, at);
                if (end == std::string_view::npos) return false;
                if (key_next && text.substr(at, end - at) == "\"token\"") {
                    std::size_t value = skip_space(text, end);
                    if (value >= text.size() || text[value] != ':') return false;
                    value = skip_space(text, value + 1);
                    if (value >= text.size() || text[value] != '"') return false;
                    std::size_t value_end = string_end(text, value);
                    if (value_end == std::string_view::npos) return false;
                    return same_secret(text.substr(value + 1, value_end - value - 2), token);
                }
                key_next = false;
                at = end - 1;
                break;
            }
            default:
                break;
        }
    }
    return false;
}

}  // namespace

tl::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text, std::string_view token) {
    const auto refused = tl::unexpected(std::string(kBridgeRefusal));
    if (text.size() > kMaxBridgeMessageBytes || token.empty() || !has_token(text, token)) return refused;
    // Values nested too deeply are left out while reading, so the request
    // itself can still be told apart and answered.
    auto read = parse_json_pruned(text, kMaxJsonDepth, kMaxBridgeMessageValues);
    if (!read) return tl::unexpected("cannot read the request: " + read.error());
    if (!read->value.is_object()) return refused;
    const auto& parsed = read->value;

    auto given = parsed.find("token");
    if (given == parsed.end() || !given->is_string() ||
        !same_secret(given->get_ref<const std::string&>(), token))
        return refused;
    auto command = parsed.find("cmd");
    if (command == parsed.end() || !command->is_string()) return refused;

    BridgeMessage message{command->get<std::string>(), nlohmann::ordered_json::object()};
    if (const auto& deep = read->too_deep_at) {
        // An argument nested too deeply fails that argument; anything else is no request of ours.
        if (deep->size() < 2 || (*deep)[0] != "args" || !(*deep)[1]) return refused;
        return tl::unexpected(
            CommandArgs(message.command, message.args).invalid(*(*deep)[1], too_deep_error()));
    }
    if (auto args = read->value.find("args"); args != read->value.end()) message.args = std::move(*args);
    return message;
}

}  // namespace vexa
