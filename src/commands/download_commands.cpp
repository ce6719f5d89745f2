#include "commands/download_commands.h"

#include "commands/not_built.h"
#include "commands/state_lookup.h"
#include "infrastructure/runtime/runtime.h"
#include "lib/command_args.h"
#include "services/download/probe_media.h"

namespace vexa {

asio::awaitable<CommandResult> probe_media_command(AppHandle& app, nlohmann::ordered_json args) {
    auto url = CommandArgs("probe_media", args).required_string("url");
    if (!url) co_return reject_with_text(url.error());
    auto db = require_db(app, "probe_media");
    if (!db) co_return tl::unexpected(db.error());
    auto probed = co_await run_probe(*db, app.runtime().blocking_executor(), std::move(*url));
    if (!probed) co_return reject_with(probed.error());
    co_return to_json(*probed);
}

asio::awaitable<CommandResult> enqueue_job_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "enqueue_job", args);
}

asio::awaitable<CommandResult> enqueue_jobs_command(AppHandle& app, nlohmann::ordered_json args) {
    co_return not_built(app, "enqueue_jobs", args);
}

}  // namespace vexa
