#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "infrastructure/tools/tool_status.h"

namespace vexa {

class Runtime;

// The check of an ffmpeg the user names (validate_ffmpeg, the setting
// ffmpegPath; `path` trimmed, not blank): its file is looked at as any of
// the user's paths (look_at_tool_file_within), and only a file that answered
// is asked "-version", on the share of the tool checks. No tools folder is
// searched. Never fails: see probe_ffmpeg_file.
asio::awaitable<ToolStatus> check_ffmpeg_path(Runtime& runtime, std::string path);

}  // namespace vexa
