/*
 * Carries out the page's save and reset as writers in SettingsWriteOrder. Each writer takes a
 * ticket, waits for its turn, stores, and only then puts concurrency, theme and shortcut into
 * effect. Save runs its slow checks before it waits for the turn. The shortcut swap is arranged
 * around the write, so a failed write brings the previous shortcut back.
 */
#include "services/settings/save_settings.h"

#include "infrastructure/db/connection.h"
#include "infrastructure/runtime/runtime.h"
#include "services/queue/job_queue.h"
#include "services/settings/load_settings.h"
#include "services/settings/new_download_shortcut.h"
#include "services/settings/persist_settings.h"
#include "services/settings/settings_write_order.h"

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
    SettingsWriteOrder& order = app.state().settings_writes();
    const SettingsWriteOrder::Ticket ticket = order.take(SettingsWriter::save);
    auto checked = co_await check_settings(app.runtime(), std::move(wanted));
    if (!checked) co_return fail(checked.error());
    auto turn = co_await order.turn(ticket);
    if (!turn) co_return fail(turn.error());

    // The shortcut registered now is the one of the change that landed last.
    std::optional<std::string> previous;
    // A failed read leaves previous empty, so a later rollback would register no shortcut at all.
    if (auto stored = co_await read_settings(db)) previous = stored->new_download_shortcut;
    const std::optional<std::string> next = checked->new_download_shortcut;
    if (next) {
        // Registered before any row is written: a shortcut the service refuses fails the save with
        // nothing stored.
        auto registered = apply_new_download_shortcut(app, previous, next);
        if (!registered) co_return fail(registered.error());
    }
    auto written = co_await write_settings_rows(db, *turn, *checked);
    if (!written) {
        // The result is ignored: the save already fails with the write's error.
        if (next) (void)apply_new_download_shortcut(app, std::nullopt, previous);
        co_return fail(written.error());
    }
    // Clearing waits until the write has landed. Its result is ignored because the rows are
    // already stored.
    if (!next) (void)apply_new_download_shortcut(app, previous, std::nullopt);
    apply_concurrency(app, checked->concurrency);
    app.apply_theme(checked->theme);
    co_return std::move(*checked);
}

asio::awaitable<Result<Settings>> reset_settings(AppHandle& app, DbPool db) {
    SettingsWriteOrder& order = app.state().settings_writes();
    const SettingsWriteOrder::Ticket ticket = order.take(SettingsWriter::reset);
    // A reset has no checks, so it asks for its turn right after taking its ticket.
    auto turn = co_await order.turn(ticket);
    if (!turn) co_return fail(turn.error());
    auto deleted = co_await db.run(delete_all_settings);
    if (!deleted) co_return fail(deleted.error());
    turn->landed();
    Settings defaults = default_settings();
    apply_concurrency(app, defaults.concurrency);
    app.apply_theme(defaults.theme);
    (void)apply_new_download_shortcut(app, std::nullopt, std::nullopt);
    co_return defaults;
}

}  // namespace vexa
