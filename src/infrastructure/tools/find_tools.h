#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <optional>
#include <string>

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
asio::awaitable<FoundTools> find_tools(asio::thread_pool::executor_type blocking,
                                       std::optional<std::string> ffmpeg_path, ToolEnvironment environment);

struct FoundEngine {
    EngineStatus engine;
    ToolStatus js_runtime;
};

// locate_engine and detect_js_runtime.
asio::awaitable<FoundEngine> find_engine_and_runtime(asio::thread_pool::executor_type blocking,
                                                     ToolEnvironment environment);

}  // namespace vexa
