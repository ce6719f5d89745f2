#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/runtime/silence.h"

namespace vexa {

enum class OutputMode {
    capture,  // a pipe whose read end the parent keeps
    discard,  // /dev/null
};

// What to start. The program and its arguments are passed to the child as an
// argument vector, never through a shell.
struct ProcessLaunch {
    // An absolute path. Nothing is looked up in PATH or the working
    // directory here; finding a tool is the tool lookup's job.
    std::filesystem::path program;
    std::vector<std::string> args;  // without argv[0], which is `program`
    OutputMode stdout_mode = OutputMode::capture;
    OutputMode stderr_mode = OutputMode::capture;
    // Kill the child's process group (SIGKILL) when this program ends,
    // however it ends (a quit, a crash or kill -9), so no child of the
    // program (a download, a probe, a tool's version query) nor anything it
    // started runs on unattended. Off, the child only gets a group of its
    // own, and its caller alone can end it.
    bool die_with_parent = true;
    // Changes to the environment the child inherits: each name set to its
    // value, or removed when the value is absent.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment_changes = {};
    // An open directory the child starts in (borrowed, open until the spawn
    // returns); -1 keeps ours. Entering an open folder needs no lookup of its
    // path, but its mount may still be asked (a permission check): a start
    // that cannot get in is given up as any other (`folder_unanswered`).
    int working_directory = -1;
    // A start that has waited this long in one call that is not answered (on
    // its folder, its program's file or its interpreter) is given up: the
    // child is killed and reaped, and the answer is `start_unanswered` (or
    // `folder_unanswered`). Calls that are answered, however slowly, do not
    // count (StartSilence).
    std::chrono::milliseconds start_limit = kStartAnswerLimit;
};

// The environment a child of `launch` starts with, as NAME=value texts.
std::vector<std::string> child_environment(const ProcessLaunch& launch);

}  // namespace vexa
