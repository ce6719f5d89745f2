/*
 * Builds the program's tool search: its own "bin" folder inside the app data folder together with
 * the process's paths, with each file look guarded through the runtime.
 */
#include "services/tools/app_tools.h"

#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/guarded_tool_look.h"

namespace vexa {

std::optional<std::filesystem::path> tools_dir(const AppHandle& app) {
    auto data_dir = app.app_data_dir();
    if (!data_dir) return std::nullopt;
    return *data_dir / "bin";
}

ToolEnvironment tool_environment(AppHandle& app) {
    ToolEnvironment environment = ToolEnvironment::from_process(tools_dir(app));
    environment.look = guarded_tool_looker(app.runtime());
    return environment;
}

ToolEnvironment patient_tool_environment(AppHandle& app, std::stop_token stop) {
    ToolEnvironment environment = tool_environment(app);
    // No version time limit; only `stop` ends the wait.
    environment.version_time_limit = std::nullopt;
    environment.stop = std::move(stop);
    return environment;
}

}  // namespace vexa
