/*
 * Runs the tool finders at the same time on the blocking executor through run_side_by_side and
 * packs their results into one struct. Each lambda captures the coroutine's own environment (and
 * ffmpeg path) by reference; they live in the coroutine frame until the co_await returns.
 */
#include "infrastructure/tools/find_tools.h"

#include "infrastructure/runtime/side_by_side.h"
#include "infrastructure/tools/detect_js_runtime.h"
#include "infrastructure/tools/locate_engine.h"
#include "infrastructure/tools/probe_ffmpeg.h"

namespace vexa {

asio::awaitable<FoundTools> find_tools(BlockingExecutor blocking, std::optional<std::string> ffmpeg_path,
                                       ToolEnvironment environment) {
    auto engine = [&environment] { return locate_engine(environment); };
    auto ffmpeg = [&environment, &ffmpeg_path] { return probe_ffmpeg(ffmpeg_path, environment); };
    auto js_runtime = [&environment] { return detect_js_runtime(environment); };
    auto [found_engine, found_ffmpeg, found_runtime] =
        co_await run_side_by_side(blocking, std::move(engine), std::move(ffmpeg), std::move(js_runtime));
    co_return FoundTools{std::move(found_engine), std::move(found_ffmpeg), std::move(found_runtime)};
}

// The same as find_tools without the ffmpeg probe, for callers that need only yt-dlp and its
// script runtime.
asio::awaitable<FoundEngine> find_engine_and_runtime(BlockingExecutor blocking, ToolEnvironment environment) {
    auto engine = [&environment] { return locate_engine(environment); };
    auto js_runtime = [&environment] { return detect_js_runtime(environment); };
    auto [found_engine, found_runtime] =
        co_await run_side_by_side(blocking, std::move(engine), std::move(js_runtime));
    co_return FoundEngine{std::move(found_engine), std::move(found_runtime)};
}

}  // namespace vexa
