#include "commands/settings_commands.h"

#include "commands/not_built.h"

#include "commands/state_lookup.h"
#include "services/settings/settings.h"

namespace vexa {

CommandResult detect_system_proxy_command(AppHandle&, const nlohmann::ordered_json&) { return not_built("detect_system_proxy"); }

asio::awaitable<CommandResult> get_settings_command(AppHandle& app, nlohmann::ordered_json) {
    auto db = require_db(app, "get_settings");
    if (!db) co_return tl::unexpected(std::move(db.error()));
    // No fallback to the defaults here: the page must learn that the table is unreadable.
    auto settings = co_await read_settings(std::move(*db));
    if (!settings) co_return reject_with(settings.error());
    co_return to_json(*settings);
}

asio::awaitable<CommandResult> save_settings_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "save_settings", args);
}

asio::awaitable<CommandResult> reset_settings_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "reset_settings", args);
}

}  // namespace vexa
