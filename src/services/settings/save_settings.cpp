#include "services/settings/save_settings.h"

#include "infrastructure/db/connection.h"
#include "infrastructure/runtime/runtime.h"
#include "services/queue/job_queue.h"
#include "services/settings/load_settings.h"
#include "services/settings/new_download_shortcut.h"
#include "services/settings/persist_settings.h"
#include "services/settings/validate_settings.h"

namespace vexa {
namespace {

// The queue takes the new limit at once when it runs; before it is
// registered it reads the stored setting when it starts.
void apply_concurrency(AppHandle& app, std::uint8_t concurrency) {
    if (auto queue = app.state().queue()) queue->set_concurrency(concurrency);
}

Result<std::uint64_t> delete_all_settings(Connection& connection) {
    return connection.execute("DELETE FROM settings");
}

}  // namespace

asio::awaitable<Result<Settings>> save_settings(AppHandle& app, DbPool db, Settings wanted) {
    std::optional<std::string> previous;
    if (auto stored = co_await read_settings(db)) previous = stored->new_download_shortcut;

    auto normalized = normalize_settings(std::move(wanted));
    if (!normalized) co_return fail(normalized.error());
    const std::optional<std::string> next = normalized->new_download_shortcut;

    if (next) {
        auto registered = apply_new_download_shortcut(app, previous, next);
        if (!registered) co_return fail(registered.error());
    }
    auto saved = co_await persist_settings(db, app.runtime(), std::move(*normalized));
    if (!saved) {
        if (next) (void)apply_new_download_shortcut(app, std::nullopt, previous);
        co_return fail(saved.error());
    }
    if (!next) (void)apply_new_download_shortcut(app, previous, std::nullopt);
    apply_concurrency(app, saved->concurrency);
    app.apply_theme(saved->theme);
    co_return saved;
}

asio::awaitable<Result<Settings>> reset_settings(AppHandle& app, DbPool db) {
    auto deleted = co_await db.run(delete_all_settings);
    if (!deleted) co_return fail(deleted.error());
    Settings defaults = default_settings();
    apply_concurrency(app, defaults.concurrency);
    app.apply_theme(defaults.theme);
    (void)apply_new_download_shortcut(app, std::nullopt, std::nullopt);
    co_return defaults;
}

}  // namespace vexa
