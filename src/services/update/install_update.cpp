/*
 * Starts the offered installer and ends the program. install_offered_update picks the installer
 * file (the recorded download if it is for the offered version, otherwise the expected path),
 * verifies it on the blocking pool, and takes the running executable's folder as the install
 * target. It writes "pending-update.json" so the next start can report the outcome, makes the file
 * executable, cancels queue jobs, then calls launch_installer and requests exit. A failure before
 * launch returns an error with the program still running, and removes the pending record if it was
 * already written.
 */
#include "services/update/install_update.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/update/updates_dir.h"
#include "models/text.h"
#include "services/app/app_handle.h"
#include "services/queue/cancel_jobs.h"
#include "services/update/installer_files.h"

extern char** environ;

namespace vexa {
namespace {

namespace fs = std::filesystem;

AppError install_failed(std::string message) {
    return new_app_error("update_install_failed", std::move(message));
}

// Ties the posix_spawn file actions to scope so destroy runs on every return path; SpawnAttributes
// does the same for the attributes.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

Result<void> launch_installer(const fs::path& installer, const fs::path& install_dir) {
    // argv holds pointers into the strings in args, so args must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<std::string> args{installer.string(), "/S", "/UPDATE", "/D=" + install_dir.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    SpawnActions files;
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&files.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    SpawnAttributes attributes;
    // Its own session: the installer outlives us and is in no group we signal.
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int status =
        posix_spawn(&pid, installer.c_str(), &files.actions, &attributes.attributes, argv.data(), environ);
    // posix_spawn returns the error number instead of setting errno, so status is what strerror is
    // given.
    if (status != 0) return fail(with_detail(install_failed("启动安装程序失败"), std::strerror(status)));
    // Never waited for: the program ends right after this.
    return {};
}

asio::awaitable<Result<void>> install_offered_update(AppHandle& app, std::shared_ptr<UpdateManager> manager,
                                                     std::shared_ptr<JobQueue> queue) {
    std::optional<UpdateInfo> release = manager->latest_release();
    if (!release) co_return fail(new_app_error("update_not_ready", "尚未检查到可用更新，请先检查更新"));

    fs::path installer;
    std::optional<UpdateDownloadResult> downloaded = manager->last_download();
    // A recorded download counts only for the same version; otherwise the path is built from the
    // release's version folder.
    if (downloaded && downloaded->version == release->version) {
        installer = downloaded->path;
    } else {
        auto dir = installer_dir(app.app_data_dir(), release->version);
        if (!dir) co_return fail(std::move(dir.error()));
        installer = installer_path(*dir, release->version);
    }
    std::error_code ec;
    if (!fs::exists(installer, ec)) co_return fail(install_failed("安装包不存在，请重新下载"));

    auto verify = [installer, asset = release->asset] { return verify_installer(installer, asset); };
    auto verified = co_await run_blocking(app.runtime().blocking(BlockingKind::host), std::move(verify));
    if (!verified) co_return fail(std::move(verified.error()));

    // The install target is the folder holding the running executable, read through
    // /proc/self/exe.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_parent_path()) co_return fail(install_failed("无法确定当前安装目录，已取消自动安装"));
    fs::path install_dir = self.parent_path();

    auto updates = updates_dir(app.app_data_dir());
    if (!updates) co_return fail(std::move(updates.error()));
    fs::path record_path = *updates / "pending-update.json";
    PendingUpdate record{release->version, replace_invalid_utf8(installer.string()), app.version(),
                         unix_now_seconds()};
    // Written before launch so the next start can tell whether the update took effect.
    if (auto written = replace_state_file(record_path, pending_update_text(record)); !written)
        co_return fail(std::move(written.error()));
    // 0700 gives the owner permission to run the file, which posix_spawn needs.
    if (::chmod(installer.c_str(), 0700) != 0) {
        std::string reason = std::strerror(errno);
        fs::remove(record_path, ec);
        co_return fail(with_detail(install_failed("启动安装程序失败"), reason));
    }

    // Only now, with everything checked, are the running downloads stopped.
    if (queue) cancel_all_jobs(queue, app.runtime());
    // 400 ms for cancelled jobs to wind down before the installer starts, and 300 ms after launch
    // before exit is requested.
    co_await pause(std::chrono::milliseconds(400));
    if (auto launched = launch_installer(installer, install_dir); !launched) {
        fs::remove(record_path, ec);
        co_return fail(std::move(launched.error()));
    }
    co_await pause(std::chrono::milliseconds(300));
    app.request_exit(0);
    co_return Result<void>{};
}

}  // namespace vexa
