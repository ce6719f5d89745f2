/*
 * Picks the first script runtime that answers its version command: kRuntimes is walked in order,
 * and for each name locate_tool gives candidate places, each looked at through the environment's
 * look before ask_tool_version runs it. A file whose look or start gave no answer in time is
 * remembered and skipped, so that the "none" status can name it in its note.
 */
#include "infrastructure/tools/detect_js_runtime.h"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "infrastructure/tools/locate_tool.h"
#include "infrastructure/tools/tool_version.h"

namespace vexa {
namespace {

// One runtime to try: the command name locate_tool searches for and the argument that makes it
// print its version.
struct Runtime {
    std::string_view name;
    std::string_view version_argument;
    bool needs_explicit_flag;  // yt-dlp uses only Deno unless told otherwise
};

// The order here is the order of preference: Deno is returned before Node even when both are
// installed.
constexpr std::array<Runtime, 3> kRuntimes{{
    {"deno", "--version", false},
    {"node", "-v", true},
    {"bun", "--version", true},
}};

}  // namespace

ToolStatus detect_js_runtime(const ToolEnvironment& environment) {
    // The last file passed over for giving no answer in time, to its look or at its start.
    std::optional<std::string> unanswered;
    for (const auto& runtime : kRuntimes) {
        for (const auto& candidate : locate_tool(runtime.name, environment)) {
            auto file = environment.look(candidate.path);
            // Recorded before the executable test: an unanswered look leaves executable false, so
            // the candidate is skipped right after, and a later stalled file overwrites this one.
            if (file.unanswered) unanswered = std::move(file.unanswered);
            if (!file.executable) continue;
            auto answer = ask_tool_version(candidate.path, {std::string(runtime.version_argument)},
                                           environment.version_time_limit, environment.stop);
            if (answer.start_unanswered) unanswered = std::move(answer.start_unanswered);
            auto version = std::move(answer.version);
            if (!version) continue;
            return ToolStatus{
                .name = std::string(runtime.name),
                .available = true,
                .path = candidate.path.string(),
                .version = std::move(version),
                .note = runtime.needs_explicit_flag ? std::optional<std::string>(kExplicitRuntimeNote)
                                                    : std::nullopt,
            };
        }
    }
    return ToolStatus{
        .name = "none",
        .available = false,
        .path = std::nullopt,
        .version = std::nullopt,
        .note =
            unanswered ? fmt::format("{}（{}）", kNoRuntimeNote, *unanswered) : std::string(kNoRuntimeNote),
    };
}

}  // namespace vexa
