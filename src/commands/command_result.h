#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <tl/expected.hpp>

#include "models/app_error.h"

namespace vexa {

class AppHandle;

// What a page request is rejected with: the JSON value itself (an AppError
// object from a command body, or a plain string from the dispatcher).
struct Rejection {
    nlohmann::ordered_json value;
};

using CommandResult = tl::expected<nlohmann::ordered_json, Rejection>;

// A body's AppError, as the page receives it.
tl::unexpected<Rejection> reject_with(const AppError& error);
// One of the dispatcher's own text rejections (arguments, states).
tl::unexpected<Rejection> reject_with_text(std::string text);

// An answer written as JSON text already, by a command whose answer can be
// too long to build as a tree first.
using TextCommandResult = tl::expected<std::string, Rejection>;

using MainCommand = CommandResult (*)(AppHandle& app, const nlohmann::ordered_json& args);
using TaskCommand = asio::awaitable<CommandResult> (*)(AppHandle& app, nlohmann::ordered_json args);
using TextTaskCommand = asio::awaitable<TextCommandResult> (*)(AppHandle& app, nlohmann::ordered_json args);

}  // namespace vexa
