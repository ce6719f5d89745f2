#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vexa {

// Longest message the page may send. Far above any real request (a batch of
// a thousand downloads is well under 1 MiB), far below what hurts.
inline constexpr std::size_t kMaxBridgeMessageBytes = 16 * 1024 * 1024;

// The answer to every message that is not a well-formed request of our page:
// it does not tell a foreign frame what was wrong.
inline constexpr std::string_view kBridgeRefusal = "Command not allowed by ACL";

// One request of the page: {"token": text, "cmd": text, "args": any}.
struct BridgeMessage {
    std::string command;
    nlohmann::ordered_json args;  // an empty object when the page sent none
};

// Reads a message of the page's bridge. Anything but a JSON object of at most
// kMaxBridgeMessageBytes whose `token` is the text `token` and whose `cmd` is
// a text is refused with kBridgeRefusal. A request whose argument nests
// deeper than kMaxJsonDepth fails with the dispatcher's
// "invalid args `key` for command `name`: ..." text. The error is the text
// to reject the message with. Never throws.
tl::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text, std::string_view token);

}  // namespace vexa
