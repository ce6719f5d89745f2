#include "services/download/attempt_setup.h"

#include <fmt/format.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "infrastructure/fs/home_dir.h"
#include "infrastructure/http/proxy.h"
#include "infrastructure/runtime/backoff.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/tools/guarded_tool_look.h"
#include "infrastructure/tools/locate_engine.h"
#include "services/app/app_handle.h"
#include "services/download/attempt_files.h"
#include "services/download/attempt_log.h"
#include "services/download/cookie_copy.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "services/settings/load_settings.h"
#include "services/tools/app_tools.h"

namespace vexa {
namespace {

// How often a step that may wait on a mount looks whether the attempt was cancelled.
constexpr auto kCancelRecheck = std::chrono::milliseconds(100);

// Why the attempt cannot run the yt-dlp found: none was found, or the one
// found first gave no answer in time (its file or its version command).
AppError engine_unusable(const EngineStatus& engine) {
    if (engine.unanswered)
        return engine_unanswered_failure(engine.error.value_or(engine.path.value_or("yt-dlp")));
    AppError error = new_app_error("engine_missing", "未找到 yt-dlp");
    if (!engine.available) error.detail = engine.error.value_or("请把 yt-dlp 放到程序目录或 PATH 中");
    return error;
}

// The settings' ffmpeg, unless its file gives no answer in time: then the
// download goes on as when none is set, and its log says why.
asio::awaitable<std::optional<std::string>> answering_ffmpeg_setting(
    Runtime& runtime, std::optional<std::string> setting, const std::function<void(std::string_view)>& log) {
    if (!setting || !std::filesystem::path(*setting).is_absolute()) co_return setting;
    std::filesystem::path path = *setting;  // named, not a temporary of the co_await
    ToolFileLook file = co_await look_at_tool_file_within(runtime, std::move(path));
    if (!file.unanswered) co_return setting;
    log(fmt::format("设置中的 ffmpeg 没有及时响应，本次下载按未设置 ffmpeg 处理：{}", *file.unanswered));
    co_return std::nullopt;
}

AppError proxy_error(const std::string& text) {
    return with_detail(new_app_error("invalid_proxy", "代理设置无法使用"), text);
}

// The folder yt-dlp writes into must be absolute: a leading "~/" is ours to
// expand (yt-dlp would do it itself, and the file rules would no longer match).
Result<std::string> absolute_output_dir(const std::string& dir) {
    std::filesystem::path path = expand_home(dir).value_or(dir);
    if (!path.is_absolute())
        return fail(with_detail(new_app_error("invalid_output_dir", "下载目录必须是绝对路径"), dir));
    return path.string();
}

// The value of the step `make_step` starts (an awaitable), unless the attempt
// is cancelled first: then nothing, at once. The step may wait on a mount that
// stopped answering; given up on, it goes on to its end on its own, and its
// value (which cleans up after itself) goes when it ends.
template <class MakeStep>
asio::awaitable<std::optional<typename std::invoke_result_t<MakeStep&>::value_type>> unless_cancelled(
    const JobControl& control, MakeStep make_step) {
    using T = typename std::invoke_result_t<MakeStep&>::value_type;
    struct Meeting {
        std::mutex mutex;
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto meeting = std::make_shared<Meeting>();
    auto step = [meeting, make_step = std::move(make_step)]() mutable -> asio::awaitable<void> {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await make_step());
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(meeting->mutex);
        meeting->value = std::move(value);
        meeting->error = error;
    };
    asio::co_spawn(co_await asio::this_coro::executor, std::move(step), asio::detached);
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, kCancelRecheck)) {
        co_await sleep_for(pause);
        {
            std::lock_guard lock(meeting->mutex);
            if (meeting->error) std::rethrow_exception(meeting->error);
            if (meeting->value) co_return std::move(meeting->value);
        }
        if (control.cancelled()) co_return std::nullopt;
    }
}

// The job's folder, opened on the blocking pool.
asio::awaitable<Result<JobFolder>> open_folder(AppHandle& app, std::string dir) {
    auto open = [dir = std::move(dir)] { return open_job_folder(dir); };
    co_return co_await run_blocking(app.runtime().blocking(BlockingKind::download), std::move(open));
}

}  // namespace

asio::awaitable<Result<std::optional<AttemptSetup>>> prepare_attempt(
    JobQueue& queue, AppHandle& app, const Job& job, const JobControl& control, AttemptFiles& files,
    const std::function<void(std::string_view)>& log) {
    AttemptSetup setup;
    auto settings = co_await read_settings(queue.db());
    if (settings) {
        setup.settings = std::move(*settings);
    } else {
        log(settings_warning_line(settings.error()));
        setup.settings = default_settings();
    }

    std::optional<std::string> ffmpeg_path =
        co_await answering_ffmpeg_setting(app.runtime(), setup.settings.ffmpeg_path, log);
    // The version probes wait for child processes: they run side by side on the blocking pool.
    setup.tools = co_await find_tools(app.runtime().blocking(BlockingKind::download), std::move(ffmpeg_path),
                                      patient_tool_environment(app, control.stop_token()));
    if (!setup.tools.engine.available || !setup.tools.engine.path)
        co_return fail(engine_unusable(setup.tools.engine));

    auto output_dir = absolute_output_dir(job.output_dir);
    if (!output_dir) co_return fail(output_dir.error());
    setup.run_job = job;
    setup.run_job.output_dir = *output_dir;

    setup.context.features = engine_features(setup.tools.engine.version);
    // The proxy address may hold a password: it travels in a private file.
    auto private_dir = PrivateTempDir::create("vexa-run", "invalid_proxy", "代理设置无法使用");
    if (!private_dir) co_return fail(private_dir.error());
    setup.private_dir.emplace(std::move(*private_dir));
    auto proxy =
        engine_proxy_args(resolve_proxy(setup.settings), setup.context.features, setup.private_dir->path());
    if (!proxy) co_return fail(proxy_error(proxy.error()));
    setup.proxy.emplace(std::move(*proxy));
    setup.context.proxy_args = setup.proxy->args();
    if (!setup.settings.cookies_from_browser && setup.settings.cookies_file) {
        // The user's file may be a FIFO or sit on a hung mount: a cancel does not wait for it.
        auto copy_cookies = [&app, source = *setup.settings.cookies_file] {
            return copy_cookie_file_within(app.runtime(), source);
        };
        auto copy = co_await unless_cancelled(control, std::move(copy_cookies));
        if (!copy) co_return std::optional<AttemptSetup>();
        if (!*copy) co_return fail(copy->error());
        setup.cookies.emplace(std::move(**copy));
        setup.context.cookies_copy = setup.cookies->path();
    }

    // yt-dlp runs inside the job's folder: see JobFolder.
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    auto open = [&app, dir = *output_dir] { return open_folder(app, dir); };
    auto opened = co_await unless_cancelled(control, std::move(open));
    if (!opened) co_return std::optional<AttemptSetup>();
    auto& folder = *opened;
    if (!folder) co_return fail(folder.error());
    setup.folder = std::move(*folder);
    files.set_folder(*output_dir, setup.folder.real);

    // yt-dlp must open the gate's FIFOs under their own names; a temporary
    // folder whose name it would rewrite gives way to one under /tmp.
    std::filesystem::path gate_folder = setup.private_dir->path();
    if (!plain_gate_folder(gate_folder)) {
        auto made = PrivateTempDir::create("vexa-run", "spawn_failed", "无法启动 yt-dlp", "/tmp");
        if (!made) co_return fail(made.error());
        setup.plain_gate_dir.emplace(std::move(*made));
        gate_folder = setup.plain_gate_dir->path();
    }
    if (auto gate = files.open_gate(gate_folder); !gate) co_return fail(gate.error());
    setup.context.output_gate = gate_folder;
    co_return std::optional<AttemptSetup>(std::move(setup));
}

}  // namespace vexa
