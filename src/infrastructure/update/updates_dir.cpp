/*
 * Places the update files under the application data directory and keeps "state.json", the cache
 * of the last check. updates_dir finds or creates the `updates` folder and fails with
 * `update_state_failed` when the data directory is missing. installer_dir adds a version folder
 * only for versions that pass is_safe_version. replace_state_file writes a temporary sibling,
 * syncs it and renames it over the target. read_update_cache and write_update_cache use it to load
 * and store the cache.
 */
#include "infrastructure/update/updates_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "infrastructure/fs/write_all.h"
#include "infrastructure/log/log.h"
#include "infrastructure/update/update_channel.h"
#include "infrastructure/update/version_rules.h"

namespace vexa {
namespace {

AppError state_failed(std::string message, std::string detail) {
    return with_detail(new_app_error("update_state_failed", std::move(message)), std::move(detail));
}

}  // namespace

Result<std::filesystem::path> updates_dir(const Result<std::filesystem::path>& data_dir) {
    if (!data_dir) return fail(state_failed("无法定位应用数据目录", format_app_error(data_dir.error())));
    auto dir = *data_dir / "updates";
    std::error_code ec;
    // create_directories runs only when no directory is found, and its error code decides whether
    // the call fails.
    if (!std::filesystem::is_directory(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return fail(state_failed("创建更新缓存目录失败", ec.message()));
    }
    return dir;
}

Result<std::filesystem::path> installer_dir(const Result<std::filesystem::path>& data_dir,
                                            std::string_view version) {
    if (!is_safe_version(version))
        return fail(new_app_error("update_state_failed",
                                  fmt::format("版本号不安全，无法确定安装包目录：{}", version)));
    auto dir = updates_dir(data_dir);
    if (!dir) return fail(std::move(dir.error()));
    // The version was checked above, so it cannot climb out of `updates` with ".." or a separator.
    return *dir / std::string(version);
}

std::filesystem::path temp_sibling_path(const std::filesystem::path& target) {
    auto tmp = target;
    // "state.json" becomes "state.tmp". Keeping it in the same folder keeps rename on one file
    // system, where it can replace the target in one step.
    tmp.replace_extension("tmp");
    return tmp;
}

Result<void> replace_state_file(const std::filesystem::path& target, std::string_view text) {
    auto tmp = temp_sibling_path(target);
    // Mode 0600 keeps the file private to the user. O_TRUNC clears anything left by an earlier
    // failed write.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(state_failed("写入更新状态文件失败", std::strerror(errno)));
    if (auto written = write_all(fd, text); !written) {
        ::close(fd);
        return fail(state_failed("写入更新状态文件失败", written.error().message()));
    }
    // Syncing before the rename puts the new contents on disk before the name points to them.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return fail(state_failed("写入更新状态文件失败", std::strerror(errno)));
    // rename(2) replaces the old file atomically: no delete-then-rename gap.
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return fail(state_failed("替换更新状态文件失败", std::strerror(errno)));
    return {};
}

std::uint64_t unix_now_seconds() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which is clamped to 0.
    return seconds < 0 ? 0 : std::uint64_t(seconds);
}

UpdateCache read_update_cache(const Result<std::filesystem::path>& data_dir) {
    UpdateCache cache;
    if (auto dir = updates_dir(data_dir)) {
        std::ifstream in(*dir / "state.json", std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            // A missing or unreadable file keeps the default cache, whose empty channel never
            // matches update_channel's non-empty result, so it is replaced below.
            if (auto read = read_update_cache_text(text.str())) cache = std::move(*read);
        }
    }
    std::string endpoint = update_endpoint();
    std::string channel = update_channel();
    // A cache written for another endpoint or channel is dropped: its entity tag and release would
    // describe a different release feed.
    if (cache.endpoint == endpoint && cache.channel == channel) return cache;
    return UpdateCache{endpoint, channel, "", std::nullopt, std::nullopt};
}

void write_update_cache(const Result<std::filesystem::path>& data_dir, const UpdateCache& cache) {
    auto dir = updates_dir(data_dir);
    // With no data directory there is nowhere to write, so nothing is logged either.
    if (!dir) return;
    auto written = replace_state_file(*dir / "state.json", update_cache_text(cache));
    if (!written)
        log_line("update", fmt::format("写入 ETag 缓存失败（忽略）：{}", format_app_error(written.error())));
}

}  // namespace vexa
