/*
 * Serves the version information and the self-update commands to the page. Each command takes its
 * shared states (database, update manager and, for install, the queue) before its arguments, and
 * rejects with the first failure. Check and download read the stored settings to resolve a proxy
 * before calling the update services. Pending only reads the manager's latest release, and install
 * answers null once the service succeeds.
 */
#include "commands/update_commands.h"

#include "commands/command_args.h"
#include "commands/state_lookup.h"
#include "infrastructure/update/update_channel.h"
#include "infrastructure/update/update_manager.h"
#include "services/app/app_handle.h"
#include "services/settings/load_settings.h"
#include "services/update/check_for_update.h"
#include "services/update/download_installer.h"
#include "services/update/install_update.h"

namespace vexa {

// Needs no state, so it cannot reject; the keys come out in version, channel, endpoint order
// because ordered_json keeps insertion order.
CommandResult app_info_command(AppHandle& app, const nlohmann::ordered_json&) {
    nlohmann::ordered_json info;
    info["version"] = app.version();
    info["channel"] = update_channel();
    info["endpoint"] = update_endpoint();
    return info;
}

asio::awaitable<CommandResult> app_update_check_command(AppHandle& app, nlohmann::ordered_json args) {
    auto db = require_db(app, "app_update_check");
    if (!db) co_return tl::unexpected(std::move(db.error()));
    auto manager = require_shared(app.state().manager(), "manager", "app_update_check");
    if (!manager) co_return tl::unexpected(std::move(manager.error()));
    // force may be absent, which counts as false through value_or below; a value the reader
    // refuses rejects the command.
    auto force = CommandArgs("app_update_check", args).optional_bool("force");
    if (!force) co_return reject_with_text(std::move(force.error()));
    // load_settings yields Settings with no error to check, so only the update service's own
    // result can reject past this point.
    Settings settings = co_await load_settings(std::move(*db));
    auto checked =
        co_await check_for_update(app, std::move(*manager), resolve_proxy(settings), force->value_or(false));
    if (!checked) co_return reject_with(checked.error());
    co_return to_json(*checked);
}

asio::awaitable<CommandResult> app_update_pending_command(AppHandle& app, nlohmann::ordered_json) {
    auto manager = require_shared(app.state().manager(), "manager", "app_update_pending");
    if (!manager) co_return tl::unexpected(std::move(manager.error()));
    auto release = (*manager)->latest_release();
    // Null when the manager holds no release yet.
    co_return release ? serialize_update_info(*release) : nlohmann::ordered_json(nullptr);
}

asio::awaitable<CommandResult> app_update_download_command(AppHandle& app, nlohmann::ordered_json) {
    auto db = require_db(app, "app_update_download");
    if (!db) co_return tl::unexpected(std::move(db.error()));
    auto manager = require_shared(app.state().manager(), "manager", "app_update_download");
    if (!manager) co_return tl::unexpected(std::move(manager.error()));
    Settings settings = co_await load_settings(std::move(*db));
    auto downloaded = co_await download_offered_installer(app, std::move(*manager), resolve_proxy(settings));
    if (!downloaded) co_return reject_with(downloaded.error());
    co_return to_json(*downloaded);
}

asio::awaitable<CommandResult> app_update_install_command(AppHandle& app, nlohmann::ordered_json) {
    auto manager = require_shared(app.state().manager(), "manager", "app_update_install");
    if (!manager) co_return tl::unexpected(std::move(manager.error()));
    auto queue = require_shared(app.state().queue(), "queue", "app_update_install");
    if (!queue) co_return tl::unexpected(std::move(queue.error()));
    auto installed = co_await install_offered_update(app, std::move(*manager), std::move(*queue));
    if (!installed) co_return reject_with(installed.error());
    // Success carries no value, so the page receives null.
    co_return nlohmann::ordered_json(nullptr);
}

}  // namespace vexa
