#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>

#include "infrastructure/tools/tool_environment.h"
#include "services/app/app_handle.h"

namespace vexa {

// The folder where the program keeps the tools it installs: "bin" in its
// application data folder; nothing when that folder is unknown.
std::optional<std::filesystem::path> tools_dir(const AppHandle& app);

// The tool search of the running program, over its own tools folder. It
// looks at each file as at any of the user's paths (guarded_tool_looker):
// never call its finders on one of the runtime's workers.
ToolEnvironment tool_environment(AppHandle& app);

// The same search for a download, which waits for each tool's version for as
// long as it takes: a slow answer never swaps the tool found first for
// another. `stop` (the job's cancel, which the quit also gives) ends the wait.
ToolEnvironment patient_tool_environment(AppHandle& app, std::stop_token stop);

}  // namespace vexa
