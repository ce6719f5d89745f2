/*
 * Reads the stored settings and reveals their download folder in the file manager; either failure
 * is logged under "tray" and shown in a message box with one shared summary.
 */
#include "services/reveal/open_download_dir.h"

#include <fmt/format.h>

#include "infrastructure/log/log.h"
#include "services/app/app_handle.h"
#include "services/settings/load_settings.h"

namespace vexa {
namespace {

constexpr const char* kFailureSummary = "无法打开下载目录";

}  // namespace

asio::awaitable<void> open_download_dir(AppHandle& app) {
    auto db = app.state().db();
    // With no database handle there are no settings to read, so nothing is revealed and nothing is
    // reported.
    if (!db) co_return;
    auto settings = co_await read_settings(*db);
    if (!settings) {
        log_line("tray", fmt::format("load settings for tray failed: {}", settings.error().message));
        app.show_error(kFailureSummary, settings.error());
        co_return;
    }
    auto shown = co_await app.reveal_in_explorer(settings->download_dir);
    if (!shown) {
        log_line("tray", fmt::format("open download dir failed: {}", shown.error().message));
        app.show_error(kFailureSummary, shown.error());
    }
}

}  // namespace vexa
