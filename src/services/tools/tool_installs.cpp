/*
 * Runs the engine upgrade and the ffmpeg and Deno installs. Each reads the settings and needs the
 * app data folder, then claims an InstallSession, which refuses while another install or jobs run
 * and otherwise pauses the queue. The upgrade or download itself runs on the host blocking pool.
 * The session is a local, so the pause lifts when the coroutine returns. ffmpeg is the exception:
 * it ends the session early, then stores the installed path with a bounded retry.
 */
#include "services/tools/tool_installs.h"

#include <fmt/format.h>

#include "infrastructure/deno/deno_source.h"
#include "infrastructure/engine/engine_upgrade.h"
#include "infrastructure/ffmpeg/ffmpeg_source.h"
#include "infrastructure/http/proxy.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "services/app/app_handle.h"
#include "services/settings/load_settings.h"
#include "services/settings/persist_settings.h"
#include "services/tools/app_tools.h"
#include "services/tools/install_session.h"

namespace vexa {
namespace {

// The refusal of an install that may not start now; `action` ends the sentence.
AppError busy_error(std::string_view code, const InstallRefusal& refusal, std::string_view action) {
    // The message tells the two refusals apart: another install, or the count of running jobs.
    if (refusal.other_install)
        return new_app_error(std::string(code), fmt::format("正在安装其他工具，请等待完成后再{}", action));
    return new_app_error(std::string(code), fmt::format("有 {} 个任务正在运行，请等待完成或取消后再{}",
                                                        refusal.running_jobs, action));
}

// The detail, when present, is the more exact text of why the folder was not found.
std::string lookup_text(const AppError& error) { return error.detail.value_or(error.message); }

asio::awaitable<Result<ToolInstallResult>> install_archive_tool(AppHandle& app, ArchiveToolSource source,
                                                                std::filesystem::path bin_dir,
                                                                ResolvedProxy proxy) {
    // The lambda owns the source, folder and proxy, so nothing it uses points into this
    // coroutine's frame.
    auto work = [source = std::move(source), bin_dir = std::move(bin_dir), proxy = std::move(proxy)] {
        return install_tool_from_archive(source, proxy, bin_dir);
    };
    return run_blocking(app.runtime().blocking(BlockingKind::host), std::move(work));
}

// How often the installer reads the settings again when a change of the
// page landed between its read and its write.
constexpr int kFfmpegPathStores = 3;

// Stores `path` as ffmpegPath on the record as it is stored now, so edits
// saved while the download ran are kept. A save of the page that lands
// between the read and the write refuses this write (it was made first);
// the record is then read again, with that save in it.
asio::awaitable<Result<void>> store_ffmpeg_path(AppHandle& app, DbPool db, std::string path) {
    SettingsWriteOrder& order = app.state().settings_writes();
    // Each pass takes a fresh ticket before reading, so a page save made after the ticket counts
    // as later and makes this write superseded.
    for (int attempt = 1;; ++attempt) {
        const SettingsWriteOrder::Ticket ticket = order.take(SettingsWriter::ffmpeg_install);
        auto stored = co_await read_settings(db);
        if (!stored) co_return fail(stored.error());
        Settings settings = std::move(*stored);
        settings.ffmpeg_path = path;
        auto saved = co_await persist_settings(db, app.runtime(), order, ticket, std::move(settings));
        if (saved) co_return Result<void>{};
        // With kFfmpegPathStores at 3, a superseded write on passes 1 and 2 leads to a new read. A
        // superseded write on pass 3, or any other error, is returned.
        if (saved.error().code != "settings_superseded" || attempt == kFfmpegPathStores)
            co_return fail(saved.error());
    }
}

}  // namespace

asio::awaitable<Result<EngineUpgradeResult>> run_engine_upgrade(
    AppHandle& app, DbPool db, std::shared_ptr<JobQueue> queue, std::string tag,
    std::optional<std::filesystem::path> executable_dir) {
    Settings settings = co_await load_settings(db);
    auto data_dir = app.app_data_dir();
    // The folder is checked before the session is claimed, so this failure never pauses the queue.
    if (!data_dir)
        co_return fail(with_detail(new_app_error("engine_upgrade_write", "无法定位应用数据目录，升级已中止"),
                                   lookup_text(data_dir.error())));

    auto session = InstallSession::begin(queue);
    // A refusal carries the engine_busy code; nothing was paused.
    if (!session) co_return fail(busy_error("engine_busy", session.error(), "升级引擎"));

    EngineUpgradePlan plan{
        .tag = std::move(tag),
        .channel = engine_channel_from_setting(settings.engine_channel),
        .proxy = resolve_proxy(settings),
        .data_dir = std::move(*data_dir),
        .executable_dir = std::move(executable_dir),
        .tools = tool_environment(app),
    };
    // The plan, proxy and tool search included, moves into the blocking job; the session stays
    // held until that job is done and this coroutine returns.
    auto work = [plan = std::move(plan)] { return upgrade_engine_release(plan); };
    co_return co_await run_blocking(app.runtime().blocking(BlockingKind::host), std::move(work));
}

asio::awaitable<Result<ToolInstallResult>> run_ffmpeg_install(AppHandle& app, DbPool db,
                                                              std::shared_ptr<JobQueue> queue,
                                                              std::chrono::milliseconds read_timeout) {
    Settings settings = co_await load_settings(db);
    auto data_dir = app.app_data_dir();
    if (!data_dir)
        co_return fail(with_detail(new_app_error("ffmpeg_write", "无法定位应用数据目录，已中止下载"),
                                   lookup_text(data_dir.error())));

    auto session = InstallSession::begin(queue);
    if (!session) co_return fail(busy_error("ffmpeg_busy", session.error(), "下载 ffmpeg"));

    ResolvedProxy proxy = resolve_proxy(settings);
    std::filesystem::path bin_dir = *data_dir / "bin";
    ArchiveToolSource source = ffmpeg_source();
    // The caller's limit replaces the source's own wait for data.
    source.read_timeout = read_timeout;
    auto installed =
        co_await install_archive_tool(app, std::move(source), std::move(bin_dir), std::move(proxy));
    // Queued jobs may run again before the setting is saved.
    session->end();
    // A failed download returns after the pause has already been lifted.
    if (!installed) co_return fail(installed.error());

    auto stored = co_await store_ffmpeg_path(app, db, installed->path);
    // The file is in place but not in the settings: the error is logged, and the answer names the
    // installed path so it can be picked by hand.
    if (!stored) {
        const AppError& error = stored.error();
        log_line("tools", fmt::format("persist ffmpeg path failed: {}", format_app_error(error)));
        co_return fail(with_detail(
            new_app_error(
                "ffmpeg_settings_failed",
                fmt::format("ffmpeg 已下载到 {}，但保存设置失败，请在设置里手动选择该文件", installed->path)),
            error.detail.value_or(error.message)));
    }
    co_return std::move(*installed);
}

asio::awaitable<Result<ToolInstallResult>> run_deno_install(AppHandle& app, DbPool db,
                                                            std::shared_ptr<JobQueue> queue,
                                                            std::chrono::milliseconds read_timeout) {
    Settings settings = co_await load_settings(db);
    auto data_dir = app.app_data_dir();
    if (!data_dir)
        co_return fail(with_detail(new_app_error("deno_write", "无法定位应用数据目录，已中止下载"),
                                   lookup_text(data_dir.error())));

    auto session = InstallSession::begin(queue);
    if (!session) co_return fail(busy_error("deno_busy", session.error(), "下载 Deno"));

    ResolvedProxy proxy = resolve_proxy(settings);
    std::filesystem::path bin_dir = *data_dir / "bin";
    ArchiveToolSource source = deno_source();
    source.read_timeout = read_timeout;
    // Deno stores no setting; its session ends when this returns.
    co_return co_await install_archive_tool(app, std::move(source), std::move(bin_dir), std::move(proxy));
}

}  // namespace vexa
