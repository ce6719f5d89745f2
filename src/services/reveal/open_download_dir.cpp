#include "services/reveal/open_download_dir.h"

#include <fmt/format.h>

#include "services/app/app_handle.h"
#include "services/settings/load_settings.h"

namespace vexa {

asio::awaitable<void> open_download_dir(AppHandle& app) {
    auto db = app.state().db();
    if (!db) co_return;
    auto settings = co_await read_settings(*db);
    if (!settings) {
        fmt::print(stderr, "load settings for tray failed: {}\n", settings.error().message);
        co_return;
    }
    if (auto shown = app.reveal_in_explorer(settings->download_dir); !shown)
        fmt::print(stderr, "open download dir failed: {}\n", shown.error().message);
}

}  // namespace vexa
