#pragma once

#include <asio/awaitable.hpp>

namespace vexa {

class AppHandle;

// Reveals the download folder of the settings. A failure goes to standard
// error and to a message box over the window: the tray has no other place to say it.
asio::awaitable<void> open_download_dir(AppHandle& app);

}  // namespace vexa
