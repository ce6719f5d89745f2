#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "infrastructure/runtime/blocking_share.h"
#include "infrastructure/tools/tool_environment.h"
#include "infrastructure/tools/tool_status.h"

namespace vexa {

// The finders a caller needs, run side by side on the blocking pool: each
// answers exactly what it answers alone, and the caller waits for the slowest
// rather than for the sum.

struct FoundTools {
    EngineStatus engine;
    ToolStatus ffmpeg;
    ToolStatus js_runtime;
};

// locate_engine, probe_ffmpeg (with the explicit path) and detect_js_runtime.
asio::awaitable<FoundTools> find_tools(BlockingExecutor blocking, std::optional<std::string> ffmpeg_path,
                                       ToolEnvironment environment);

struct FoundEngine {
    EngineStatus engine;
    ToolStatus js_runtime;
};

// locate_engine and detect_js_runtime.
asio::awaitable<FoundEngine> find_engine_and_runtime(BlockingExecutor blocking, ToolEnvironment environment);

}  // namespace vexa
