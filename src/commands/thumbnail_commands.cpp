/*
 * Answers the page's thumbnail request. It checks the url argument, then the database state, and
 * builds a context from the pool, the runtime, the shared fetch registry and the app data
 * directory when one is known. It answers the data URL, or null.
 */
#include "commands/thumbnail_commands.h"

#include "commands/command_args.h"
#include "commands/state_lookup.h"
#include "infrastructure/runtime/runtime.h"
#include "services/thumbnail/get_thumbnail.h"

namespace vexa {

asio::awaitable<CommandResult> get_thumbnail_command(AppHandle& app, nlohmann::ordered_json args) {
    auto url = CommandArgs("get_thumbnail", args).required_string("url");
    if (!url) co_return reject_with_text(url.error());
    auto db = require_db(app, "get_thumbnail");
    if (!db) co_return tl::unexpected(db.error());

    // The data directory starts empty and is filled in only when the app reports one.
    ThumbnailContext context{*db, std::nullopt, &app.runtime(), &app.state().thumbnail_fetches()};
    if (auto dir = app.app_data_dir()) context.app_data_dir = std::move(*dir);
    auto data_url = co_await get_thumbnail(std::move(context), std::move(*url));
    co_return data_url ? nlohmann::ordered_json(*data_url) : nlohmann::ordered_json(nullptr);
}

}  // namespace vexa
