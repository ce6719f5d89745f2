/*
 * Implements the environment commands: the ffmpeg path check, the environment report, the yt-dlp
 * release check and upgrade, and the ffmpeg and deno installers. Most of them first take the
 * database pool; the upgrade and the installers also take the job queue. Each then hands the work
 * to a service and answers its result as JSON, or its AppError as a rejection.
 * last_engine_check_command awaits nothing: it reads only what the start-up check stored.
 */
#include "commands/env_commands.h"

#include "commands/command_args.h"
#include "commands/state_lookup.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/check_ffmpeg_path.h"
#include "infrastructure/tools/tool_environment.h"
#include "models/text.h"
#include "services/env/environment_report.h"
#include "services/settings/load_settings.h"
#include "services/tools/app_tools.h"
#include "services/tools/engine_update_check.h"
#include "services/tools/tool_installs.h"

namespace vexa {

// A task rather than a main-thread command: the probe waits for ffmpeg,
// which would freeze the window meanwhile.
asio::awaitable<CommandResult> validate_ffmpeg_command(AppHandle& app, nlohmann::ordered_json args) {
    auto path = CommandArgs("validate_ffmpeg", args).required_string("path");
    if (!path) co_return reject_with_text(path.error());
    // Surrounding space is trimmed first, so a pasted path made only of spaces is refused as empty
    // rather than probed.
    std::string trimmed = trim_unicode_space(*path);
    if (trimmed.empty()) co_return reject_with(new_app_error("invalid_ffmpeg_path", "请输入 ffmpeg 路径"));
    // A path holding a NUL character would be cut short wherever the system takes paths as C
    // strings, so it is refused before any probe runs.
    if (has_nul(trimmed))
        co_return reject_with(with_detail(new_app_error("invalid_ffmpeg_path", "ffmpeg 路径不可用"),
                                          std::string(kNulInPathDetail)));
    // A path that fails the probe still gets a normal answer: the result is a ToolStatus, never a
    // rejection.
    ToolStatus status = co_await check_ffmpeg_path(app.runtime(), std::move(trimmed));
    co_return to_json(status);
}

asio::awaitable<CommandResult> check_environment_command(AppHandle& app, nlohmann::ordered_json) {
    auto db = require_db(app, "check_environment");
    if (!db) co_return tl::unexpected(db.error());
    // The report uses the ffmpeg path stored in the settings, not one sent by the page.
    Settings settings = co_await load_settings(*db);
    // The version probes wait for child processes: they run on the blocking pool.
    EnvReport report = co_await build_environment_report(app.runtime().blocking(BlockingKind::tool_check),
                                                         tool_environment(app), settings.ffmpeg_path);
    co_return to_json(report);
}

asio::awaitable<CommandResult> check_engine_update_command(AppHandle& app, nlohmann::ordered_json) {
    auto db = require_db(app, "check_engine_update");
    if (!db) co_return tl::unexpected(db.error());
    EngineUpdateStatus status = co_await check_engine_update(app, *db);
    co_return to_json(status);
}

asio::awaitable<CommandResult> last_engine_check_command(AppHandle& app, nlohmann::ordered_json) {
    // Null until the start-up check has stored a result; after that the same stored result is
    // answered each time, without a new check.
    auto status = app.state().engine_check_at_start();
    co_return status ? to_json(*status) : nlohmann::ordered_json(nullptr);
}

asio::awaitable<CommandResult> upgrade_engine_command(AppHandle& app, nlohmann::ordered_json args) {
    auto db = require_db(app, "upgrade_engine");
    if (!db) co_return tl::unexpected(db.error());
    // The second argument is the parameter name that the missing-state text shows. These commands
    // call it queue, while the job commands call it state, which matches the plans in
    // not_built.cpp.
    auto queue = require_shared(app.state().queue(), "queue", "upgrade_engine");
    if (!queue) co_return tl::unexpected(queue.error());
    auto tag = CommandArgs("upgrade_engine", args).required_string("tag");
    if (!tag) co_return reject_with_text(tag.error());
    // Copied out of the tool environment, then moved into the upgrade together with the tag.
    std::optional<std::filesystem::path> executable_dir = tool_environment(app).executable_dir;
    auto upgraded = co_await run_engine_upgrade(app, *db, *queue, std::move(*tag), std::move(executable_dir));
    if (!upgraded) co_return reject_with(upgraded.error());
    co_return to_json(*upgraded);
}

asio::awaitable<CommandResult> install_ffmpeg_command(AppHandle& app, nlohmann::ordered_json) {
    auto db = require_db(app, "install_ffmpeg");
    if (!db) co_return tl::unexpected(db.error());
    auto queue = require_shared(app.state().queue(), "queue", "install_ffmpeg");
    if (!queue) co_return tl::unexpected(queue.error());
    // Follows the same steps as the upgrade, with no tag to read.
    auto installed = co_await run_ffmpeg_install(app, *db, *queue);
    if (!installed) co_return reject_with(installed.error());
    co_return to_json(*installed);
}

asio::awaitable<CommandResult> install_deno_command(AppHandle& app, nlohmann::ordered_json) {
    auto db = require_db(app, "install_deno");
    if (!db) co_return tl::unexpected(db.error());
    auto queue = require_shared(app.state().queue(), "queue", "install_deno");
    if (!queue) co_return tl::unexpected(queue.error());
    // Same steps as the ffmpeg installer, for deno.
    auto installed = co_await run_deno_install(app, *db, *queue);
    if (!installed) co_return reject_with(installed.error());
    co_return to_json(*installed);
}

}  // namespace vexa
