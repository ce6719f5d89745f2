#include "infrastructure/tools/probe_ffmpeg.h"

#include <filesystem>

#include "infrastructure/tools/locate_tool.h"
#include "infrastructure/tools/tool_version.h"
#include "models/text.h"

namespace vexa {
namespace {

ToolStatus ffmpeg_status(bool available, std::optional<std::string> path, std::optional<std::string> version,
                         std::optional<std::string_view> note) {
    return ToolStatus{
        .name = "ffmpeg",
        .available = available,
        .path = std::move(path),
        .version = std::move(version),
        .note = note ? std::optional<std::string>(std::string(*note)) : std::nullopt,
    };
}

ToolStatus probe_explicit(const std::string& path, const ToolEnvironment& environment) {
    std::error_code error;
    // Only a missing path or a folder counts as "not there"; a file that
    // cannot run is reported as broken by its failing version command. A
    // relative path names nothing: it would depend on the working directory.
    if (!std::filesystem::path(path).is_absolute() || !std::filesystem::is_regular_file(path, error))
        return ffmpeg_status(false, path, std::nullopt, kFfmpegSettingMissing);
    auto version =
        ask_tool_version(path, {"-version"}, environment.version_time_limit, environment.stop).version;
    if (!version) return ffmpeg_status(false, path, std::nullopt, kFfmpegSettingBroken);
    return ffmpeg_status(true, path, std::move(version), kFfmpegFromSettings);
}

}  // namespace

ToolStatus probe_ffmpeg(const std::optional<std::string>& explicit_path, const ToolEnvironment& environment) {
    if (explicit_path) {
        auto trimmed = trim_unicode_space(*explicit_path);
        if (!trimmed.empty()) return probe_explicit(trimmed, environment);
    }

    std::vector<ToolCandidate> candidates;
    if (environment.ffmpeg_override) candidates.push_back({*environment.ffmpeg_override, "env"});
    for (auto& candidate : locate_tool("ffmpeg", environment)) candidates.push_back(std::move(candidate));

    for (const auto& candidate : candidates) {
        if (!is_executable_file(candidate.path)) continue;
        if (auto version = ask_tool_version(candidate.path, {"-version"}, environment.version_time_limit,
                                            environment.stop)
                               .version)
            return ffmpeg_status(true, candidate.path.string(), std::move(version), std::nullopt);
    }
    return ffmpeg_status(false, std::nullopt, std::nullopt, kFfmpegUnavailable);
}

}  // namespace vexa
