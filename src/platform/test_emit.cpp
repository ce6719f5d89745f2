/*
 * Checks the arguments at once and rejects the reply when the event name is missing or payloads is
 * malformed. It then spawns a coroutine on the runtime that emits the events in order and resolves
 * the reply exactly once.
 */
#include "platform/test_emit.h"

#include <string>

#include "commands/command_args.h"
#include "infrastructure/runtime/runtime.h"
#include "models/json_writer.h"
#include "services/app/app_handle.h"

namespace vexa {
namespace {

// The largest payloads array accepted; the reject text repeats this number.
constexpr std::size_t kMostPayloads = 1000;

// Stops at the first failed emit and resolves, rather than rejects, with its error; events sent
// before it stay sent. When all are sent, it resolves with "null".
asio::awaitable<void> emit_each(AppHandle& app, std::string event, nlohmann::ordered_json payloads,
                                std::shared_ptr<CommandReply> reply) {
    for (const auto& payload : payloads) {
        auto sent = app.emit(event, payload);
        if (!sent) {
            reply->resolve(write_json(nlohmann::ordered_json(sent.error())));
            co_return;
        }
    }
    reply->resolve("null");
}

}  // namespace

void handle_test_emit(AppHandle& app, const nlohmann::ordered_json& args,
                      std::shared_ptr<CommandReply> reply) {
    CommandArgs reader("plugin:test|emit", args);
    auto event = reader.required_string("event");
    if (!event) return reply->reject(write_json(nlohmann::ordered_json(event.error())));
    auto payload = reader.optional_value("payload");
    auto many = reader.optional_value("payloads");
    nlohmann::ordered_json payloads = nlohmann::ordered_json::array();
    // A non-empty payloads takes precedence over payload. With neither, exactly one event is sent
    // with a null payload; with payloads [1, 2], two events are sent.
    if (many && *many) {
        if (!(*many)->is_array() || (*many)->size() > kMostPayloads)
            return reply->reject(
                write_json(nlohmann::ordered_json("payloads must be an array of at most 1000")));
        payloads = std::move(**many);
    } else {
        payloads.push_back(payload && *payload ? std::move(**payload) : nlohmann::ordered_json());
    }
    // The event and payloads are moved into the coroutine by value, while app is held by reference
    // and must outlive the spawned work.
    app.runtime().spawn("test emit",
                        emit_each(app, std::move(*event), std::move(payloads), std::move(reply)));
}

}  // namespace vexa
