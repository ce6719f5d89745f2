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

}  // namespace

tl::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text, std::string_view token) {
    const auto refused = tl::unexpected(std::string(kBridgeRefusal));
    if (text.size() > kMaxBridgeMessageBytes || token.empty()) return refused;
    // Values nested too deeply are left out while reading, so the request
    // itself can still be told apart and answered.
    auto read = parse_json_pruned(text);
    if (!read || !read->value.is_object()) return refused;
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
