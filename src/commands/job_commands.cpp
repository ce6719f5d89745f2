#include "commands/job_commands.h"

#include "commands/not_built.h"

#include <filesystem>

#include "lib/app_handle.h"
#include "lib/command_args.h"
#include "services/jobs/job_log.h"

namespace vexa {

CommandResult reveal_path_command(AppHandle& app, const nlohmann::ordered_json& args) {
    auto path = CommandArgs("reveal_path", args).required_string("path");
    if (!path) return reject_with_text(path.error());
    if (auto shown = app.reveal_in_explorer(*path); !shown) return reject_with(shown.error());
    return nlohmann::ordered_json(nullptr);
}

CommandResult reveal_job_log_command(AppHandle& app, const nlohmann::ordered_json& args) {
    auto id = CommandArgs("reveal_job_log", args).required_string("id");
    if (!id) return reject_with_text(id.error());
    auto path = job_log_path(app, *id);
    if (!path) return reject_with(path.error());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) return reject_with(new_app_error("log_missing", "该任务还没有日志"));
    if (auto shown = app.reveal_in_explorer(path->string()); !shown) return reject_with(shown.error());
    return nlohmann::ordered_json(nullptr);
}

asio::awaitable<CommandResult> list_jobs_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "list_jobs", args);
}

asio::awaitable<CommandResult> cancel_job_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "cancel_job", args);
}

asio::awaitable<CommandResult> retry_job_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "retry_job", args);
}

asio::awaitable<CommandResult> remove_job_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "remove_job", args);
}

asio::awaitable<CommandResult> clear_finished_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "clear_finished", args);
}

}  // namespace vexa
