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
#include "services/download/unless_cancelled.h"
#include "services/jobs/folder_look.h"
#include "services/queue/job_control.h"
#include "services/queue/job_queue.h"
#include "services/settings/load_settings.h"
#include "services/tools/app_tools.h"

namespace vexa {
namespace {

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
// download goes on as when none is set, and its log says why. Nothing when
// the attempt was cancelled meanwhile: the look is not waited for.
using FfmpegSetting = std::optional<std::string>;
asio::awaitable<std::optional<FfmpegSetting>> answering_ffmpeg_setting(
    Runtime& runtime, const JobControl& control, FfmpegSetting setting,
    const std::function<void(std::string_view)>& log) {
    if (!setting || !std::filesystem::path(*setting).is_absolute())
        co_return std::optional<FfmpegSetting>(std::in_place, std::move(setting));
    auto look = [&runtime, path = std::filesystem::path(*setting)]() mutable {
        return look_at_tool_file_within(runtime, std::move(path));
    };
    auto file = co_await unless_cancelled(control, std::move(look));
    if (!file) co_return std::nullopt;
    if (!file->unanswered) co_return std::optional<FfmpegSetting>(std::in_place, std::move(setting));
    log(fmt::format("设置中的 ffmpeg 没有及时响应，本次下载按未设置 ffmpeg 处理：{}", *file->unanswered));
    co_return std::optional<FfmpegSetting>(std::in_place);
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

// The job's folder, made when missing and opened, as any look into it: on the
// download share under the path limit, and a cancel ends the wait; a
// cancelled attempt makes no folder. A folder that does not answer fails the
// attempt as a folder the system refused.
asio::awaitable<std::optional<Result<JobFolder>>> open_folder(AppHandle& app, const JobControl& control,
                                                              std::string dir) {
    auto open = [dir] { return open_job_folder(dir); };
    std::string where = dir;  // named, not a temporary of the co_await: g++ 12 destroys those twice
    auto opened =
        co_await look_in_folder(app.runtime(), control, std::move(where), std::move(open), AfterCancel::skip);
    if (opened) co_return std::move(*opened);
    if (!opened.error().stall) co_return std::nullopt;
    co_return Result<JobFolder>(fail(job_folder_unanswered(dir, *opened.error().stall)));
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

    auto output_dir = absolute_output_dir(job.output_dir);
    if (!output_dir) co_return fail(output_dir.error());
    setup.run_job = job;
    setup.run_job.output_dir = *output_dir;

    // yt-dlp runs inside the job's folder (see JobFolder). It comes first: a
    // folder known not to answer fails the attempt at once, before any tool
    // is looked up, so the queue moves on.
    auto opened = co_await open_folder(app, control, *output_dir);
    if (!opened) co_return std::optional<AttemptSetup>();
    auto& folder = *opened;
    if (!folder) co_return fail(folder.error());
    setup.folder = std::move(*folder);
    files.set_folder(*output_dir, setup.folder.real);

    auto answering_ffmpeg =
        co_await answering_ffmpeg_setting(app.runtime(), control, setup.settings.ffmpeg_path, log);
    if (!answering_ffmpeg) co_return std::optional<AttemptSetup>();
    std::optional<std::string> ffmpeg_path = std::move(*answering_ffmpeg);
    // The version probes wait for child processes: they run side by side on
    // the blocking pool. A cancel ends them, and their wait for threads.
    auto find = [&app, ffmpeg_path = std::move(ffmpeg_path), stop = control.stop_token()]() mutable {
        return find_tools(app.runtime().blocking(BlockingKind::download), std::move(ffmpeg_path),
                          patient_tool_environment(app, stop));
    };
    auto found = co_await unless_cancelled(control, std::move(find));
    if (!found) co_return std::optional<AttemptSetup>();
    setup.tools = std::move(*found);
    if (!setup.tools.engine.available || !setup.tools.engine.path)
        co_return fail(engine_unusable(setup.tools.engine));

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
