#include "commands/update_commands.h"

#include "commands/not_built.h"

#include "infrastructure/update/update_channel.h"
#include "lib/app_handle.h"

namespace vexa {

CommandResult app_info_command(AppHandle& app, const nlohmann::ordered_json&) {
    nlohmann::ordered_json info;
    info["version"] = app.version();
    info["channel"] = update_channel();
    info["endpoint"] = update_endpoint();
    return info;
}

asio::awaitable<CommandResult> app_update_check_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "app_update_check", args);
}

asio::awaitable<CommandResult> app_update_pending_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "app_update_pending", args);
}

asio::awaitable<CommandResult> app_update_download_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "app_update_download", args);
}

asio::awaitable<CommandResult> app_update_install_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "app_update_install", args);
}

}  // namespace vexa
