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
#include "infrastructure/runtime/async_slots.h"
#include "infrastructure/tools/tool_environment.h"
#include "infrastructure/tools/tool_status.h"
#include "models/app_error.h"
#include "models/probe_result.h"
#include "models/settings.h"

namespace vexa {

class Runtime;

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
// cookie copy that is gone when it returns. The copy of the user's cookie
// file is made first, as the download's is (copy_cookie_file_within: at most
// the path limit, `cookies_failed` after it), holding no probe thread nor
// turn. The blocking steps after it (tool lookups, the child process) run on
// `runtime`'s probe share, with one of `turns` held when given: a probe
// whose cookie file does not answer keeps no other probe waiting.
asio::awaitable<Result<ProbeResult>> run_probe(Runtime& runtime, DbPool db, ToolEnvironment tools,
                                               std::string link, ProbeLimits limits = {},
                                               AsyncSlots* turns = nullptr);

}  // namespace vexa
