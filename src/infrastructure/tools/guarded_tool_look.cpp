#include "infrastructure/tools/guarded_tool_look.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <utility>

#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"

namespace vexa {
namespace {

// Beyond the look's own limit, how long a blocking thread waits for the
// runtime to answer it: a runtime that has stopped (at the quit) never does.
constexpr std::chrono::milliseconds kRuntimeAnswerMargin = std::chrono::seconds(10);
// How often a waiting thread looks whether the runtime has stopped.
constexpr std::chrono::milliseconds kRuntimeLookSlice{100};

}  // namespace

asio::awaitable<ToolFileLook> look_at_tool_file_within(Runtime& runtime, std::filesystem::path path) {
    std::error_code error;
    // Takes the working folder's name, never the path itself.
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) co_return ToolFileLook{};
    std::string normal = absolute.lexically_normal().string();
    // Named, not temporaries of the co_await: g++ 12 destroys those twice.
    auto look = [normal] { return look_at_tool_file(normal); };
    std::string where = normal;
    auto looked = co_await run_on_path(runtime, BlockingKind::folder_check, std::move(where),
                                       kPathAnswerLimit, std::move(look));
    if (!looked)
        co_return ToolFileLook{.unanswered = describe_stall(normal, looked.error(), kPathAnswerLimit)};
    co_return std::move(*looked);
}

ToolFileLooker guarded_tool_looker(Runtime& runtime) {
    return [&runtime](const std::filesystem::path& path) {
        auto unanswered = [&path] {
            PathStall stall;
            stall.no_thread = true;
            return ToolFileLook{.unanswered = describe_stall(path.string(), stall, kPathAnswerLimit)};
        };
        if (runtime.stopping()) return unanswered();
        auto answer =
            asio::co_spawn(runtime.executor(), look_at_tool_file_within(runtime, path), asio::use_future);
        // Waited for in slices: a runtime that stops meanwhile never answers.
        const auto give_up = std::chrono::steady_clock::now() + kPathAnswerLimit + kRuntimeAnswerMargin;
        while (answer.wait_for(kRuntimeLookSlice) != std::future_status::ready)
            if (runtime.stopping() || std::chrono::steady_clock::now() >= give_up) return unanswered();
        try {
            return answer.get();
        } catch (...) {
            return ToolFileLook{};
        }
    };
}

}  // namespace vexa
