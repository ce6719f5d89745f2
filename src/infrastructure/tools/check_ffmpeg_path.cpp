#include "infrastructure/tools/check_ffmpeg_path.h"

#include <filesystem>
#include <utility>

#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/guarded_tool_look.h"
#include "infrastructure/tools/probe_ffmpeg.h"

namespace vexa {

asio::awaitable<ToolStatus> check_ffmpeg_path(Runtime& runtime, std::string path) {
    // A relative path names nothing: it is not looked at.
    ToolFileLook file;
    if (std::filesystem::path file_path = path; file_path.is_absolute())
        file = co_await look_at_tool_file_within(runtime, std::move(file_path));
    // ffmpeg may take its time: it runs on the blocking pool.
    auto probe = [path = std::move(path), file = std::move(file)] {
        return probe_ffmpeg_file(path, file, ToolEnvironment::from_process(std::nullopt));
    };
    co_return co_await run_blocking(runtime.blocking(BlockingKind::tool_check), std::move(probe));
}

}  // namespace vexa
