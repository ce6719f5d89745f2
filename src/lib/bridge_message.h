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

// Most values a request may hold (each key's value counts). A batch of a
// thousand downloads holds about fifty thousand; a million keeps the memory
// of a request below a hundred MiB.
inline constexpr std::size_t kMaxBridgeMessageValues = 1'000'000;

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
// a text is refused with kBridgeRefusal. The token is looked for first, in
// one pass over the message's structure that builds nothing, so that a
// message without it is refused in a time that grows only with its length,
// whatever it holds; the token must be written as it is, without escapes.
// Only then is the message read whole: a request that cannot be read (not
// JSON, a repeated key, more than kMaxBridgeMessageValues values) fails with
// "cannot read the request: ...", and one whose argument nests deeper than
// kMaxJsonDepth with the dispatcher's "invalid args `key` for command `name`:
// ..." text. A string escape of half a surrogate pair reads as U+FFFD. The
// error is the text to reject the message with. Never throws.
tl::expected<BridgeMessage, std::string> read_bridge_message(std::string_view text, std::string_view token);

}  // namespace vexa
