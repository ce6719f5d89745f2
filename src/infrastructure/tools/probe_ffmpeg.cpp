/*
 * Reports the state of ffmpeg, either for one explicit path or by searching. An explicit,
 * non-blank path is judged alone by probe_ffmpeg_file: its look, then its "-version" answer.
 * Without one, the VEXA_FFMPEG override and locate_tool's places are tried in order until one
 * answers; unlike the yt-dlp search, a stalled file does not end the search but is remembered for
 * the note.
 */
#include "infrastructure/tools/probe_ffmpeg.h"

#include <fmt/format.h>

#include <filesystem>

#include "infrastructure/tools/locate_tool.h"
#include "infrastructure/tools/tool_version.h"
#include "models/text.h"

namespace vexa {
namespace {

// Builds every ffmpeg status; the note is copied from a view into an owned string.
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

}  // namespace

ToolStatus probe_ffmpeg_file(const std::string& path, const ToolFileLook& file,
                             const ToolEnvironment& environment) {
    // A stalled look is reported before the path checks, with the stall message as the note.
    if (file.unanswered) return ffmpeg_status(false, path, std::nullopt, *file.unanswered);
    // Only a missing path or a folder counts as "not there"; a file that
    // cannot run is reported as broken by its failing version command. A
    // relative path names nothing: it would depend on the working directory.
    if (!std::filesystem::path(path).is_absolute() || !file.regular)
        return ffmpeg_status(false, path, std::nullopt, kFfmpegSettingMissing);
    auto answer = ask_tool_version(path, {"-version"}, environment.version_time_limit, environment.stop);
    if (answer.start_unanswered) return ffmpeg_status(false, path, std::nullopt, *answer.start_unanswered);
    // A timeout or a stop also lands here, and is reported as broken rather than as unanswered.
    if (!answer.version) return ffmpeg_status(false, path, std::nullopt, kFfmpegSettingBroken);
    return ffmpeg_status(true, path, std::move(answer.version), kFfmpegFromSettings);
}

ToolStatus probe_ffmpeg(const std::optional<std::string>& explicit_path, const ToolEnvironment& environment) {
    if (explicit_path) {
        // A setting of only spaces counts as absent, so the search below runs instead.
        auto trimmed = trim_unicode_space(*explicit_path);
        if (!trimmed.empty()) {
            const bool absolute = std::filesystem::path(trimmed).is_absolute();
            // A relative path is not looked at; the empty look makes probe_ffmpeg_file report it
            // missing.
            return probe_ffmpeg_file(trimmed, absolute ? environment.look(trimmed) : ToolFileLook{},
                                     environment);
        }
    }

    std::vector<ToolCandidate> candidates;
    if (environment.ffmpeg_override) candidates.push_back({*environment.ffmpeg_override, "env"});
    for (auto& candidate : locate_tool("ffmpeg", environment)) candidates.push_back(std::move(candidate));

    // The last file passed over for giving no answer in time, to its look or
    // at its start, and why.
    std::optional<std::string> unanswered_path, unanswered;
    for (const auto& candidate : candidates) {
        auto file = environment.look(candidate.path);
        if (file.unanswered) {
            unanswered_path = candidate.path.string();
            unanswered = std::move(file.unanswered);
        }
        // An unanswered look leaves executable false, so the stalled file is only remembered,
        // never run.
        if (!file.executable) continue;
        auto answer =
            ask_tool_version(candidate.path, {"-version"}, environment.version_time_limit, environment.stop);
        if (answer.version)
            return ffmpeg_status(true, candidate.path.string(), std::move(answer.version), std::nullopt);
        // A plain failure or a timeout of the version command is not recorded: only a stall at its
        // start is.
        if (answer.start_unanswered) {
            unanswered_path = candidate.path.string();
            unanswered = std::move(answer.start_unanswered);
        }
    }
    if (unanswered)
        return ffmpeg_status(false, std::move(unanswered_path), std::nullopt,
                             fmt::format("{}（{}）", kFfmpegUnavailable, *unanswered));
    return ffmpeg_status(false, std::nullopt, std::nullopt, kFfmpegUnavailable);
}

}  // namespace vexa
