#include "services/tools/app_tools.h"

namespace vexa {

std::optional<std::filesystem::path> tools_dir(const AppHandle& app) {
    auto data_dir = app.app_data_dir();
    if (!data_dir) return std::nullopt;
    return *data_dir / "bin";
}

ToolEnvironment tool_environment(const AppHandle& app) {
    return ToolEnvironment::from_process(tools_dir(app));
}

ToolEnvironment patient_tool_environment(const AppHandle& app, std::stop_token stop) {
    ToolEnvironment environment = tool_environment(app);
    environment.version_time_limit = std::nullopt;
    environment.stop = std::move(stop);
    return environment;
}

}  // namespace vexa
