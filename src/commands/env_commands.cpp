#include "commands/env_commands.h"

#include "commands/not_built.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "infrastructure/tools/probe_ffmpeg.h"
#include "commands/state_lookup.h"
#include "infrastructure/runtime/runtime.h"
#include "lib/command_args.h"
#include "services/env/environment_report.h"
#include "services/settings/settings.h"
#include "models/text.h"

namespace vexa {

// A task rather than a main-thread command: the probe waits for ffmpeg,
// which would freeze the window meanwhile.
asio::awaitable<CommandResult> validate_ffmpeg_command(AppHandle& app, nlohmann::ordered_json args) {
    auto path = CommandArgs("validate_ffmpeg", args).required_string("path");
    if (!path) co_return reject_with_text(path.error());
    std::string trimmed = trim_unicode_space(*path);
    if (trimmed.empty()) co_return reject_with(new_app_error("invalid_ffmpeg_path", "请输入 ffmpeg 路径"));
    auto probe = [trimmed = std::move(trimmed)]() -> asio::awaitable<ToolStatus> { co_return probe_ffmpeg(trimmed); };
    ToolStatus status =
        co_await asio::co_spawn(app.runtime().blocking_executor(), std::move(probe), asio::use_awaitable);
    co_return to_json(status);
}

asio::awaitable<CommandResult> check_environment_command(AppHandle& app, nlohmann::ordered_json) {
    auto db = require_db(app, "check_environment");
    if (!db) co_return tl::unexpected(db.error());
    Settings settings = co_await load_settings(*db);
    // The version probes wait for child processes: keep them off the runtime's workers.
    // g++ 12 miscompiles a capturing lambda written inside a co_await expression: name it first.
    auto lookup = [path = settings.ffmpeg_path]() -> asio::awaitable<EnvReport> {
        co_return build_environment_report(path);
    };
    EnvReport report =
        co_await asio::co_spawn(app.runtime().blocking_executor(), std::move(lookup), asio::use_awaitable);
    co_return to_json(report);
}

asio::awaitable<CommandResult> check_engine_update_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "check_engine_update", args);
}

asio::awaitable<CommandResult> upgrade_engine_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "upgrade_engine", args);
}

asio::awaitable<CommandResult> install_ffmpeg_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "install_ffmpeg", args);
}

asio::awaitable<CommandResult> install_deno_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "install_deno", args);
}

}  // namespace vexa
