#include "lib/open_download_dir.h"

#include <fmt/format.h>

#include "lib/app_handle.h"

namespace vexa {

asio::awaitable<void> open_download_dir(AppHandle& app) {
    if (!app.state().db()) co_return;
    // Revealing a folder arrives with the settings subsystem.
    fmt::print(stderr, "open download dir failed: {}\n", "此功能尚未完成");
    co_return;
}

}  // namespace vexa
