#include "commands/settings_commands.h"

#include "commands/state_lookup.h"
#include "infrastructure/http/credentials.h"
#include "services/settings/settings.h"
#include "services/settings/system_proxy.h"

namespace vexa {

CommandResult detect_system_proxy_command(AppHandle&, const nlohmann::ordered_json&) {
    // For display only: the address is shown without its user name and password.
    std::optional<SystemProxy> proxy = detect_system_proxy();
    if (!proxy) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(strip_url_credentials(proxy->url));
}

asio::awaitable<CommandResult> get_settings_command(AppHandle& app, nlohmann::ordered_json) {
    auto db = require_db(app, "get_settings");
    if (!db) co_return tl::unexpected(std::move(db.error()));
    // No fallback to the defaults here: the page must learn that the table is unreadable.
    auto settings = co_await read_settings(std::move(*db));
    if (!settings) co_return reject_with(settings.error());
    co_return to_json(*settings);
}

asio::awaitable<CommandResult> save_settings_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("save_settings");
}

asio::awaitable<CommandResult> reset_settings_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("reset_settings");
}

}  // namespace vexa
