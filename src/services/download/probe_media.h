#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/db/db_pool.h"
#include "infrastructure/engine/download_args.h"
#include "infrastructure/process/run_and_capture.h"
#include "infrastructure/runtime/blocking_share.h"
#include "infrastructure/tools/tool_environment.h"
#include "infrastructure/tools/tool_status.h"
#include "models/app_error.h"
#include "models/probe_result.h"
#include "models/settings.h"

namespace vexa {

struct ProbeLimits {
    // Counted from the start of yt-dlp; its process group is killed after it.
    std::chrono::milliseconds time_limit = std::chrono::seconds(90);
    // Per stream. A bigger document fails the probe rather than being cut.
    std::size_t max_output_bytes = 64 * 1024 * 1024;
};

// yt-dlp's arguments for a metadata run: the fixed probe switches, the
// settings' proxy, cookie and impersonation arguments (no rate limit, no
// fragments), the script runtime when the engine knows the option, then "--"
// and the link, so that a link never reads as an option.
std::vector<std::string> build_probe_args(const Settings& settings, const EngineRunContext& run,
                                          const ToolStatus& js_runtime, std::string_view link);

// What a finished (or failed) yt-dlp run means for the probe of `link`.
Result<ProbeResult> probe_outcome(const Result<CapturedOutput>& run, std::string_view link,
                                  const ProbeLimits& limits = {});

// Asks yt-dlp once what lies behind `link`. Writes nothing but a private
// cookie copy that is gone when it returns. Blocking steps (tool lookups, the
// child process) run on `blocking`.
asio::awaitable<Result<ProbeResult>> run_probe(DbPool db, BlockingExecutor blocking, ToolEnvironment tools,
                                               std::string link, ProbeLimits limits = {});

}  // namespace vexa
