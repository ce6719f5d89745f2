#pragma once

#include <filesystem>
#include <optional>

#include "infrastructure/tools/tool_environment.h"
#include "services/app/app_handle.h"

namespace vexa {

// The folder where the program keeps the tools it installs: "bin" in its
// application data folder; nothing when that folder is unknown.
std::optional<std::filesystem::path> tools_dir(const AppHandle& app);

// The tool search of the running program, over its own tools folder.
ToolEnvironment tool_environment(const AppHandle& app);

}  // namespace vexa
