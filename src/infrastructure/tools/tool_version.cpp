/*
 * Runs a tool with its version arguments and sorts the outcome: stdout is captured, stderr
 * discarded, and the first non-blank output line is the version. Failures are split into a start
 * that stalled, a run that timed out or was stopped, and a plain failure, which the finders treat
 * differently.
 */
#include "infrastructure/tools/tool_version.h"

#include "infrastructure/process/line_splitter.h"
#include "infrastructure/process/process_error.h"
#include "infrastructure/process/run_and_capture.h"
#include "models/text.h"

namespace vexa {

ToolVersionAnswer ask_tool_version(const std::filesystem::path& executable,
                                   const std::vector<std::string>& args,
                                   std::optional<std::chrono::milliseconds> time_limit,
                                   std::stop_token stop) {
    ProcessLaunch launch{
        .program = executable,
        .args = args,
        .stdout_mode = OutputMode::capture,
        .stderr_mode = OutputMode::discard,
    };
    // No limit becomes kNoTimeLimit, so the run may take as long as the process does.
    auto output =
        run_and_capture(launch, time_limit.value_or(kNoTimeLimit), kDefaultCaptureBytes, std::move(stop));
    if (!output) {
        const std::string& code = output.error().code;
        if (code == kStartUnanswered)
            return ToolVersionAnswer{.version = std::nullopt,
                                     .unanswered = true,
                                     .start_unanswered = output.error().detail.value_or(executable.string())};
        return ToolVersionAnswer{.version = std::nullopt,
                                 .unanswered = code == kProcessTimeout || code == kProcessStopped,
                                 .start_unanswered = std::nullopt};
    }
    // A failed exit status is a failure even if the tool printed a version.
    if (!output->status.success()) return ToolVersionAnswer{};
    // A successful run with only blank output still gives no version.
    return ToolVersionAnswer{.version = first_non_empty_line(output->stdout_bytes),
                             .unanswered = false,
                             .start_unanswered = std::nullopt};
}

std::optional<std::string> query_tool_version(const std::filesystem::path& executable,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds time_limit) {
    // Keeps only the version, dropping whether the tool stalled.
    return ask_tool_version(executable, args, time_limit).version;
}

std::optional<std::string> first_non_empty_line(std::string_view output) {
    // Each line is trimmed of Unicode space, so a first line of only spaces is skipped.
    for (const auto& line : split_lines(output)) {
        auto trimmed = trim_unicode_space(line);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

}  // namespace vexa
