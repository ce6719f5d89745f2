#include "commands/settings_commands.h"

#include "commands/command_args.h"
#include "commands/state_lookup.h"
#include "infrastructure/http/credentials.h"
#include "infrastructure/http/system_proxy.h"
#include "services/settings/load_settings.h"
#include "services/settings/save_settings.h"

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

asio::awaitable<CommandResult> save_settings_command(AppHandle& app, nlohmann::ordered_json args) {
    // States first, then the argument, as every command takes them.
    auto db = require_db(app, "save_settings");
    if (!db) co_return tl::unexpected(std::move(db.error()));
    CommandArgs reader("save_settings", args);
    auto raw = reader.required_value("settings");
    if (!raw) co_return reject_with_text(std::move(raw.error()));
    auto wanted = settings_from_json(*raw);
    if (!wanted) co_return reject_with_text(reader.invalid("settings", wanted.error()));
    auto saved = co_await save_settings(app, std::move(*db), std::move(*wanted));
    if (!saved) co_return reject_with(saved.error());
    co_return to_json(*saved);
}

asio::awaitable<CommandResult> reset_settings_command(AppHandle& app, nlohmann::ordered_json) {
    auto db = require_db(app, "reset_settings");
    if (!db) co_return tl::unexpected(std::move(db.error()));
    auto defaults = co_await reset_settings(app, std::move(*db));
    if (!defaults) co_return reject_with(defaults.error());
    co_return to_json(*defaults);
}

}  // namespace vexa
