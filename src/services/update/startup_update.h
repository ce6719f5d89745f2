#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/http/proxy.h"

namespace vexa {

class AppHandle;

// "--updated=1", "/updated=1" or "=/updated=1" as a whole argument, letters
// in any case: the start the installer made after an update.
bool is_installer_marker(std::string_view argument);

// This process's arguments, from /proc/self/cmdline.
std::vector<std::string> process_arguments();

// Once per start: reports and removes the pending-update record, prunes old
// installers, and either stamps the cache (a start by the installer) or,
// when wanted, checks for a release 4 s after the start and offers it to the
// page. Never fails; an unconfigured update service is not asked.
asio::awaitable<void> startup_app_update(AppHandle& app, ResolvedProxy proxy, bool auto_check,
                                         std::vector<std::string> arguments);

}  // namespace vexa
