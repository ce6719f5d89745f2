#pragma once

#include <asio/awaitable.hpp>

namespace vexa {

class AppHandle;

// Reveals the download folder of the settings; failures go to standard error only.
asio::awaitable<void> open_download_dir(AppHandle& app);

}  // namespace vexa
