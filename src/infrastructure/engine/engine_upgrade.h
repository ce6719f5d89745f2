#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "infrastructure/engine/engine_release_check.h"
#include "infrastructure/tools/tool_environment.h"
#include "models/app_error.h"
#include "models/tool_records.h"

namespace vexa {

inline constexpr std::string_view kEngineAsset = "yt-dlp_linux";
inline constexpr std::string_view kEngineSums = "SHA2-256SUMS";
inline constexpr std::string_view kEngineFile = "yt-dlp";
inline constexpr std::string_view kEngineWriteProbe = ".vexa-engine-write-test";

// What an upgrade needs to know of the program and its settings.
struct EngineUpgradePlan {
    std::string tag;
    EngineChannel channel = EngineChannel::stable;
    ResolvedProxy proxy;
    std::filesystem::path data_dir;
    // The running program's folder, when known.
    std::optional<std::filesystem::path> executable_dir;
    // The lookup that names the engine in use before the upgrade.
    ToolEnvironment tools;
};

// Downloads the release's yt-dlp and SHA2-256SUMS, checks the digest and
// installs it beside the running program (only a private program folder that
// already holds a yt-dlp and can be written) or into `bin` in the data
// directory. The queue pause is the caller's. Blocking: runs child processes
// and file work; call it on the blocking pool.
Result<EngineUpgradeResult> upgrade_engine_release(const EngineUpgradePlan& plan);

}  // namespace vexa
