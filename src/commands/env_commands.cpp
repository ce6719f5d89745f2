#include "commands/env_commands.h"

#include "infrastructure/tools/probe_ffmpeg.h"
#include "lib/command_args.h"
#include "models/text.h"

namespace vexa {

CommandResult validate_ffmpeg_command(AppHandle&, const nlohmann::ordered_json& args) {
    auto path = CommandArgs("validate_ffmpeg", args).required_string("path");
    if (!path) return reject_with_text(path.error());
    std::string trimmed = trim_unicode_space(*path);
    if (trimmed.empty()) return reject_with(new_app_error("invalid_ffmpeg_path", "请输入 ffmpeg 路径"));
    return to_json(probe_ffmpeg(trimmed));
}

asio::awaitable<CommandResult> check_environment_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("check_environment");
}

asio::awaitable<CommandResult> check_engine_update_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("check_engine_update");
}

asio::awaitable<CommandResult> upgrade_engine_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("upgrade_engine");
}

asio::awaitable<CommandResult> install_ffmpeg_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("install_ffmpeg");
}

asio::awaitable<CommandResult> install_deno_command(AppHandle&, nlohmann::ordered_json) {
    co_return not_built("install_deno");
}

}  // namespace vexa
