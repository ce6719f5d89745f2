#include "lib/setup_app.h"

#include <fmt/format.h>

#include <filesystem>

#include "infrastructure/db/database.h"
#include "infrastructure/db/job_store.h"
#include "infrastructure/engine/private_temp_dir.h"
#include "infrastructure/fs/file_lock.h"
#include "infrastructure/fs/private_paths.h"
#include "infrastructure/http/proxy.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/update/update_manager.h"
#include "lib/tray_menu.h"
#include "services/app/app_handle.h"
#include "services/jobs/rowless_file_deletion.h"
#include "services/queue/queue_scheduler.h"
#include "services/settings/learn_download_dir.h"
#include "services/settings/load_settings.h"
#include "services/tools/engine_update_check.h"
#include "services/update/startup_update.h"

namespace vexa {
namespace {

// A database that cannot be opened or written stops the start: say which
// file and what the database answered (another program holding it locked,
// a full disk), not only that it failed.
std::string database_failure(const AppError& error, const std::filesystem::path& path) {
    return fmt::format("{}, database file {}", format_app_error_with_detail(error), path.string());
}

}  // namespace

tl::expected<void, std::string> claim_instance(AppHandle& app) {
    if (app.state().holds_instance_lock()) return {};
    auto data_dir = app.app_data_dir();
    if (!data_dir) return tl::unexpected(format_app_error(data_dir.error()));
    if (auto created = ensure_private_directory(*data_dir); !created)
        return tl::unexpected(created.error().text());

    // A second process on the same data would mark the first one's running
    // jobs as interrupted and start a second scheduler. One that is ending
    // (its threads still leaving a mount that does not answer) lets go soon.
    auto lock = FileLock::acquire_within(*data_dir / "vexa-gui.lock", kInstanceWait);
    if (!lock) return tl::unexpected(lock.error());
    app.state().set_instance_lock(std::move(*lock));
    return {};
}

tl::expected<void, std::string> setup_app(AppHandle& app) {
    if (auto claimed = claim_instance(app); !claimed) return claimed;
    auto data_dir = app.app_data_dir();
    if (!data_dir) return tl::unexpected(format_app_error(data_dir.error()));

    // yt-dlp runs of a process that was killed left their private folders
    // (a proxy password, a cookie copy) in the temporary folder.
    remove_abandoned_private_dirs();

    Runtime& runtime = app.runtime();
    const auto database_path = *data_dir / "vexa-gui.db";
    auto pool = runtime.block_on(open_database(database_path));
    if (!pool) return tl::unexpected(database_failure(pool.error(), database_path));

    auto recovered = runtime.block_on(mark_interrupted(*pool));
    if (!recovered) return tl::unexpected(database_failure(recovered.error(), database_path));
    if (*recovered != 0) log_line("start", fmt::format("recovered {} interrupted job(s)", *recovered));

    // The user's folders file lies in the config folder, which may sit on a
    // mount that does not answer: it is read once, here, within the path limit.
    runtime.block_on(learn_default_download_dir(runtime, kPathAnswerLimit));
    Settings settings = runtime.block_on(load_settings(*pool));

    auto queue = new_job_queue(runtime, *pool, settings.concurrency);
    app.state().set_db(*pool);
    app.state().set_queue(queue);
    start_queue(queue, app);
    // Files of removed jobs that an earlier run promised to delete: in the
    // background, since their folders may not answer yet.
    finish_owed_deletions(queue, app);
    app.state().set_manager(std::make_shared<UpdateManager>());
    app.apply_theme(settings.theme);

    if (settings.new_download_shortcut) {
        if (auto registered = app.register_shortcut(*settings.new_download_shortcut); !registered) {
            log_line(
                "start",
                fmt::format(
                    "register global shortcut failed: 快捷键 {} 无法注册，可能写法不支持或已被其他程序占用",
                    *settings.new_download_shortcut));
        }
    }

    if (settings.auto_check_update)
        runtime.spawn("engine check at start",
                      startup_engine_check(app, settings.engine_channel, resolve_proxy(settings)));
    // Every start: the pending-update record and old installers are settled whatever the setting says.
    runtime.spawn("app update at start", startup_app_update(app, resolve_proxy(settings),
                                                            settings.auto_check_update, process_arguments()));

    if (auto tray = app.build_tray(tray_menu()); !tray) return tl::unexpected(tray.error());
    return {};
}

}  // namespace vexa
