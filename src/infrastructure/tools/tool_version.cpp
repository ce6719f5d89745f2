#include "infrastructure/tools/tool_version.h"

#include "infrastructure/process/line_splitter.h"
#include "infrastructure/process/run_and_capture.h"
#include "models/text.h"

namespace vexa {

std::optional<std::string> query_tool_version(const std::filesystem::path& executable,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds time_limit) {
    ProcessLaunch launch{
        .program = executable,
        .args = args,
        .stdout_mode = OutputMode::capture,
        .stderr_mode = OutputMode::discard,
    };
    auto output = run_and_capture(launch, time_limit);
    if (!output || !output->status.success()) return std::nullopt;
    return first_non_empty_line(output->stdout_bytes);
}

std::optional<std::string> first_non_empty_line(std::string_view output) {
    for (const auto& line : split_lines(output)) {
        auto trimmed = trim_unicode_space(line);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

}  // namespace vexa
