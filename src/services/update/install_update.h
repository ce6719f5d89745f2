#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <memory>

#include "infrastructure/update/update_manager.h"
#include "models/app_error.h"

namespace vexa {

class AppHandle;
class JobQueue;

// Starts the installer detached in its own session (posix_spawn with
// POSIX_SPAWN_SETSID, stdio on /dev/null) with "/S", "/UPDATE" and
// "/D=<install dir>" as three separate arguments. A file the kernel refuses
// to run is reported here, not later.
Result<void> launch_installer(const std::filesystem::path& installer,
                              const std::filesystem::path& install_dir);

// Everything that can be checked first (release, installer and its digest,
// install folder, the pending record written), then the running downloads
// cancelled, the installer started and the exit requested.
asio::awaitable<Result<void>> install_offered_update(AppHandle& app, std::shared_ptr<UpdateManager> manager,
                                                     std::shared_ptr<JobQueue> queue);

}  // namespace vexa
