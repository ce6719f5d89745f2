/*
 * Runs the update work at program start. startup_app_update scans its arguments for an installer
 * marker, logs and removes any pending-update record, and prunes old installer folders while
 * keeping the offered version. After a start by the installer it only stamps the check time into
 * the update cache. Otherwise, when automatic checks are on and an endpoint is configured, it
 * waits four seconds, checks once without forcing, and announces a found release to the page.
 */
#include "services/update/startup_update.h"

#include <fmt/format.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <fstream>
#include <sstream>

#include "infrastructure/log/log.h"
#include "infrastructure/update/update_channel.h"
#include "infrastructure/update/update_manager.h"
#include "infrastructure/update/updates_dir.h"
#include "models/text.h"
#include "services/app/app_handle.h"
#include "services/update/check_for_update.h"
#include "services/update/installer_files.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; empty when it cannot be opened.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void report_pending_update(AppHandle& app) {
    auto dir = updates_dir(app.app_data_dir());
    if (!dir) return;
    fs::path record_path = *dir / "pending-update.json";
    auto text = read_text(record_path);
    if (!text) return;
    auto record = read_pending_update_text(*text);
    if (!record) return;  // left for a later start
    std::string running = app.version();
    // The record names the target version; matching the running version means the installer took
    // effect. Either way the record is deleted, while the installer folders are left to pruning.
    if (record->version == running)
        log_line("update", fmt::format("上次升级已生效：{}", running));
    else
        log_line("update", fmt::format("上次升级未生效（目标 {}，当前 {}），安装包保留可重试",
                                       record->version, running));
    std::error_code ignored;
    fs::remove(record_path, ignored);
}

}  // namespace

bool is_installer_marker(std::string_view argument) {
    // Matched ignoring ASCII case against three spellings.
    for (std::string_view marker : {"--updated=1", "/updated=1", "=/updated=1"})
        if (ascii_iequals(argument, marker)) return true;
    return false;
}

std::vector<std::string> process_arguments() {
    std::vector<std::string> arguments;
    auto text = read_text("/proc/self/cmdline");
    if (!text) return arguments;
    std::size_t start = 0;
    // /proc/self/cmdline ends each argument with a NUL; the loop takes the text up to each NUL, so
    // bytes after the last NUL are dropped.
    for (std::size_t end; (end = text->find('\0', start)) != std::string::npos; start = end + 1)
        arguments.push_back(replace_invalid_utf8(text->substr(start, end - start)));
    return arguments;
}

asio::awaitable<void> startup_app_update(AppHandle& app, ResolvedProxy proxy, bool auto_check,
                                         std::vector<std::string> arguments) {
    bool marker = false;
    for (const auto& argument : arguments)
        if (is_installer_marker(argument)) {
            marker = true;
            break;
        }
    report_pending_update(app);
    if (auto dir = updates_dir(app.app_data_dir())) {
        std::vector<std::string> keep;
        if (auto manager = app.state().manager())
            if (auto offered = manager->latest_release()) keep.push_back(offered->version);
        prune_update_dirs(*dir, keep);
    }
    if (marker) {
        // A start by the installer counts as a fresh check: last_check becomes now and no request
        // is made.
        UpdateCache cache = read_update_cache(app.app_data_dir());
        cache.last_check = unix_now_seconds();
        write_update_cache(app.app_data_dir(), cache);
        co_return;
    }
    // No update service configured: nothing to ask, and nothing to say at start.
    if (!auto_check || update_endpoint().empty()) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(4));
    co_await timer.async_wait(asio::use_awaitable);
    auto manager = app.state().manager();
    if (!manager) co_return;
    auto checked = co_await check_for_update(app, manager, proxy, false);
    // A failed check is only logged; the start goes on.
    if (!checked) {
        log_line("update", fmt::format("启动检查更新失败（已忽略）：{}", format_app_error(checked.error())));
        co_return;
    }
    if (checked->update) (void)app.emit("app-update://available", serialize_update_info(*checked->update));
}

}  // namespace vexa
