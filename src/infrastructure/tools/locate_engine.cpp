#include "infrastructure/tools/locate_engine.h"

#include "infrastructure/tools/locate_tool.h"
#include "infrastructure/tools/tool_version.h"

namespace vexa {

EngineStatus locate_engine(const ToolEnvironment& environment) {
    std::vector<ToolCandidate> candidates;
    if (environment.engine_override) candidates.push_back({*environment.engine_override, "env"});
    for (auto& candidate : locate_tool("yt-dlp", environment)) candidates.push_back(std::move(candidate));

    const ToolCandidate* last_failed = nullptr;
    for (const auto& candidate : candidates) {
        if (!is_executable_file(candidate.path)) continue;
        if (auto version =
                query_tool_version(candidate.path, {"--version"}, environment.version_time_limit)) {
            return EngineStatus{
                .available = true,
                .path = candidate.path.string(),
                .source = candidate.source,
                .version = std::move(*version),
                .error = std::nullopt,
            };
        }
        last_failed = &candidate;
    }

    if (last_failed) {
        return EngineStatus{
            .available = false,
            .path = last_failed->path.string(),
            .source = last_failed->source,
            .version = std::nullopt,
            .error = std::string(kEngineVersionFailed),
        };
    }
    return EngineStatus{
        .available = false,
        .path = std::nullopt,
        .source = std::nullopt,
        .version = std::nullopt,
        .error = std::string(kEngineNotFound),
    };
}

}  // namespace vexa
