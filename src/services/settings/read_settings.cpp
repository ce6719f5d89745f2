/*
 * Reads the stored settings rows through the pool's read path and lays them over the defaults.
 * load_settings turns any read failure into a log line and the defaults, so its callers never see
 * an error.
 */
#include <fmt/format.h>

#include "infrastructure/db/settings_rows.h"
#include "infrastructure/log/log.h"
#include "services/settings/load_settings.h"
#include "services/settings/settings_from_rows.h"

namespace vexa {

asio::awaitable<Result<Settings>> read_settings(DbPool pool) {
    Settings defaults = default_settings();
    auto rows = co_await pool.read([](Connection& connection) { return fetch_settings_rows(connection); });
    if (!rows) co_return fail(std::move(rows.error()));
    co_return settings_from_rows(*rows, std::move(defaults));
}

asio::awaitable<Settings> load_settings(DbPool pool) {
    auto loaded = co_await read_settings(std::move(pool));
    if (loaded) co_return std::move(*loaded);
    log_line("settings",
             fmt::format("load settings failed, using defaults: {}", format_app_error(loaded.error())));
    // A row that is present but unusable never reaches here, because settings_from_rows already
    // keeps the default for it.
    co_return default_settings();
}

}  // namespace vexa
