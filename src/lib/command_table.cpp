/*
 * Holds the page's commands in one fixed table, where each entry names the one function slot that
 * runs it. `main` is for quick commands run on the main thread, `task` is for commands run as a
 * task, and `text_task` is for a task that answers with ready JSON text. find_command looks a name
 * up in that table and returns a copy of its entry, which the dispatcher then runs.
 */
#include "lib/command_table.h"

#include "commands/app_commands.h"
#include "commands/download_commands.h"
#include "commands/env_commands.h"
#include "commands/job_commands.h"
#include "commands/settings_commands.h"
#include "commands/thumbnail_commands.h"
#include "commands/update_commands.h"

namespace vexa {

const std::array<CommandEntry, 28>& command_table() {
    // Built once, on the first call, as a function-local static, so every caller gets the same
    // array. An entry written with three values leaves `text_task` null; list_jobs gives four
    // values, with `main` and `task` both null.
    static const std::array<CommandEntry, 28> table{{
        {"check_environment", nullptr, &check_environment_command},
        {"check_engine_update", nullptr, &check_engine_update_command},
        {"last_engine_check", nullptr, &last_engine_check_command},
        {"upgrade_engine", nullptr, &upgrade_engine_command},
        {"install_ffmpeg", nullptr, &install_ffmpeg_command},
        {"install_deno", nullptr, &install_deno_command},
        {"probe_media", nullptr, &probe_media_command},
        {"enqueue_job", nullptr, &enqueue_job_command},
        {"enqueue_jobs", nullptr, &enqueue_jobs_command},
        {"list_jobs", nullptr, nullptr, &list_jobs_command},
        {"cancel_job", nullptr, &cancel_job_command},
        {"retry_job", nullptr, &retry_job_command},
        {"remove_job", nullptr, &remove_job_command},
        {"clear_finished", nullptr, &clear_finished_command},
        {"reveal_path", nullptr, &reveal_path_command},
        {"reveal_job_log", nullptr, &reveal_job_log_command},
        {"get_thumbnail", nullptr, &get_thumbnail_command},
        {"get_settings", nullptr, &get_settings_command},
        {"save_settings", nullptr, &save_settings_command},
        {"reset_settings", nullptr, &reset_settings_command},
        {"validate_ffmpeg", nullptr, &validate_ffmpeg_command},
        {"detect_system_proxy", &detect_system_proxy_command, nullptr},
        {"app_info", &app_info_command, nullptr},
        {"app_update_check", nullptr, &app_update_check_command},
        {"app_update_pending", nullptr, &app_update_pending_command},
        {"app_update_download", nullptr, &app_update_download_command},
        {"app_update_install", nullptr, &app_update_install_command},
        {"app_quit", &app_quit_command, nullptr},
    }};
    return table;
}

std::optional<CommandEntry> find_command(std::string_view name) {
    // Every name is 8 to 19 characters long; anything else cannot match.
    if (name.size() < 8 || name.size() > 19) return std::nullopt;
    // A plain scan of the 28 entries. A name such as "quit" (4 characters) is refused before the
    // scan, while "probe_media" (11) is compared entry by entry.
    for (const auto& entry : command_table())
        if (entry.name == name) return entry;
    return std::nullopt;
}

}  // namespace vexa
