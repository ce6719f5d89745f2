/*
 * Searches for a yt-dlp that answers "--version" and builds the EngineStatus the rest of the
 * program reads, plus the error texts used when yt-dlp does not answer. Candidates are the
 * VEXA_YTDLP override and then locate_tool's places, each looked at through the environment's
 * look, then asked its version with the environment's time limit and stop token. The first
 * candidate whose look or version command stalls ends the search; candidates that simply fail are
 * passed over, and only the last of them is reported.
 */
#include "infrastructure/tools/locate_engine.h"

#include <fmt/format.h>

#include <utility>

#include "infrastructure/tools/locate_tool.h"
#include "infrastructure/tools/tool_version.h"

namespace vexa {
namespace {

// A yt-dlp that was found but did not answer in time: the search ends with it.
EngineStatus unanswered(const ToolCandidate& candidate, std::string error) {
    // Keeps the path and source, so the caller can say which yt-dlp stalled.
    return EngineStatus{
        .available = false,
        .path = candidate.path.string(),
        .source = candidate.source,
        .version = std::nullopt,
        .error = std::move(error),
        .unanswered = true,
    };
}

}  // namespace

AppError engine_unanswered_failure(std::string detail) {
    return with_detail(new_app_error("engine_unanswered", std::string(kEngineUnansweredMessage)),
                       std::move(detail));
}

std::string engine_unanswered_error(const std::string& path,
                                    std::optional<std::chrono::milliseconds> time_limit) {
    // Without a limit, the text reports a cancelled wait instead of a timeout.
    if (!time_limit) return fmt::format("{} 执行 --version 时被取消", path);
    // Rounded up to whole seconds: a limit of 1500 ms is reported as 2 seconds, and 30000 ms as
    // 30.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(*time_limit).count();
    return fmt::format("{} 执行 --version 超过 {} 秒没有回答", path, seconds);
}

EngineStatus locate_engine(const ToolEnvironment& environment) {
    std::vector<ToolCandidate> candidates;
    // The override is tried ahead of every place locate_tool gives, but only wins if it answers or
    // stalls.
    if (environment.engine_override) candidates.push_back({*environment.engine_override, "env"});
    for (auto& candidate : locate_tool("yt-dlp", environment)) candidates.push_back(std::move(candidate));

    const ToolCandidate* last_failed = nullptr;
    for (const auto& candidate : candidates) {
        auto file = environment.look(candidate.path);
        if (file.unanswered) return unanswered(candidate, std::move(*file.unanswered));
        if (!file.executable) continue;
        auto answer =
            ask_tool_version(candidate.path, {"--version"}, environment.version_time_limit, environment.stop);
        if (answer.version) {
            return EngineStatus{
                .available = true,
                .path = candidate.path.string(),
                .source = candidate.source,
                .version = std::move(*answer.version),
                .error = std::nullopt,
            };
        }
        if (answer.start_unanswered) return unanswered(candidate, std::move(*answer.start_unanswered));
        if (answer.unanswered) {
            // Once a stop was requested the limit no longer explains the stall, so the message
            // reports cancellation instead of a timeout.
            return unanswered(candidate, engine_unanswered_error(candidate.path.string(),
                                                                 environment.stop.stop_requested()
                                                                     ? std::nullopt
                                                                     : environment.version_time_limit));
        }
        // Points into candidates, which is not changed once the loop starts, so the pointer stays
        // valid for the return below.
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
