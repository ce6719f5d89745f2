/*
 * Downloads a chosen yt-dlp release, checks it against the release's SHA-256 list and installs it.
 * upgrade_engine_release validates the tag, records the version in use, fetches the binary and the
 * sums file through one proxied client, and stops on a missing or mismatched digest. It then picks
 * a folder, beside the program when can_install_beside_program allows, else bin under the data
 * directory, and install_into stages the file, runs --version and only then renames it over the
 * old engine. A failed install beside the program is retried in the data directory; a successful
 * one removes the data-directory copy.
 */
#include "infrastructure/engine/engine_upgrade.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "infrastructure/engine/engine_version_rules.h"
#include "infrastructure/fs/os_text.h"
#include "infrastructure/fs/write_all.h"
#include "infrastructure/install/release_hosts.h"
#include "infrastructure/install/staged_tool_file.h"
#include "infrastructure/install/sums_file.h"
#include "infrastructure/install/tool_download.h"
#include "infrastructure/log/log.h"
#include "infrastructure/process/unique_fd.h"
#include "infrastructure/tools/locate_engine.h"

namespace vexa {
namespace {

// Ten minutes: the client's limit for both downloads.
constexpr auto kUpgradeTimeout = std::chrono::seconds(600);
constexpr std::string_view kNoVersion = "下载的引擎无法执行 --version，可能被安全软件拦截或不完整";

// Both install failure paths end here; the detail holds the failing step's text, or both attempts'
// texts joined by a newline.
AppError write_error(std::string detail) {
    return with_detail(
        new_app_error("engine_upgrade_write", "写入引擎失败，请检查目录权限，或先关闭仍在运行的 yt-dlp 进程"),
        std::move(detail));
}

// Only a program folder of our own, that already holds a yt-dlp file and
// that we can write into, gets the new engine; a system folder never does.
bool can_install_beside_program(const std::filesystem::path& dir) {
    std::error_code error;
    // The error_code overload keeps a failed stat from throwing; it simply counts as no file.
    if (!std::filesystem::is_regular_file(dir / kEngineFile, error) || is_system_owned_dir(dir)) return false;
    auto probe = dir / kEngineWriteProbe;
    ::unlink(probe.c_str());
    // With O_EXCL and O_NOFOLLOW a symbolic link at the probe name makes the open fail instead of
    // writing through it; 0600 keeps the probe private.
    UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    // Opening alone is not enough: the write must succeed too.
    bool written = write_all(fd.get(), "probe").has_value();
    fd.reset();
    ::unlink(probe.c_str());
    return written;
}

// Writes, tests and renames the new engine in `dir`; the version line or the step's text.
tl::expected<std::string, std::string> install_into(const std::filesystem::path& dir,
                                                    std::string_view bytes) {
    std::error_code error;
    // Creates bin on first use; an existing folder is not an error.
    std::filesystem::create_directories(dir, error);
    if (error) return tl::unexpected(fmt::format("创建目录失败: {}", error.message()));

    auto staged = StagedToolFile::create(dir, kEngineFile);
    if (!staged) return tl::unexpected(fmt::format("写入临时文件失败: {}", staged.error()));
    if (auto written = staged->write(bytes); !written)
        return tl::unexpected(fmt::format("写入临时文件失败: {}", written.error()));
    if (auto finished = staged->finish(); !finished)
        return tl::unexpected(fmt::format("写入临时文件失败: {}", finished.error()));

    // Running the staged copy before the rename keeps a binary that cannot answer from replacing a
    // working engine.
    auto answer = staged->query_version("--version");
    if (answer.start_unanswered)
        return tl::unexpected(fmt::format("下载的引擎没有及时响应 --version：{}", *answer.start_unanswered));
    if (!answer.version) return tl::unexpected(std::string(kNoVersion));
    // Only after a version answer does the staged file replace the target.
    if (auto replaced = staged->replace_target(); !replaced)
        return tl::unexpected(fmt::format("替换引擎失败（可能正在被占用）: {}", replaced.error()));
    return *answer.version;
}

}  // namespace

Result<EngineUpgradeResult> upgrade_engine_release(const EngineUpgradePlan& plan) {
    // The tag goes into download addresses, so it is checked before any network access.
    if (!is_valid_release_tag(plan.tag))
        return fail(
            with_detail(new_app_error("engine_upgrade_invalid_tag", "版本号不合法，已中止升级"), plan.tag));

    // Taken before anything changes so the result can name the replaced version; empty when no
    // engine is found.
    std::optional<std::string> previous_version = locate_engine(plan.tools).version;

    auto config = apply_proxy_to_client(plan.proxy, install_client_config(kUpgradeTimeout));
    if (!config)
        return fail(with_detail(new_app_error("engine_upgrade_proxy", "代理地址不合法，请检查网络设置"),
                                config.error()));
    HttpClient client(std::move(*config));

    std::string_view repository = engine_repository(plan.channel);
    auto engine = http_get_bytes(client, release_asset_url(repository, plan.tag, kEngineAsset),
                                 DownloadErrorKind::engine, kEngineAsset, kMaxEngineBytes);
    if (!engine) return fail(engine.error());
    auto sums = http_get_bytes(client, release_asset_url(repository, plan.tag, kEngineSums),
                               DownloadErrorKind::engine, kEngineSums, kMaxSumsBytes);
    if (!sums) return fail(sums.error());

    // No line for the asset in the sums text aborts, so an unchecked binary is never installed.
    auto expected = find_listed_digest(*sums, kEngineAsset);
    if (!expected)
        return fail(new_app_error("engine_checksum_missing",
                                  fmt::format("发布包缺少 {} 的 SHA-256 校验值，已中止升级", kEngineAsset)));
    // The digest is compared before any file is written, so a mismatch leaves the installed engine
    // untouched.
    if (auto mismatch = digest_mismatch(*expected, *engine))
        return fail(with_detail(
            new_app_error("engine_checksum_mismatch", "下载的引擎校验失败，已中止升级，旧版本保持不变"),
            *mismatch));

    std::filesystem::path app_data = plan.data_dir / "bin";
    // Falls back to the data directory when the program folder is unknown or refused.
    bool beside_program = plan.executable_dir && can_install_beside_program(*plan.executable_dir);
    std::filesystem::path target_dir = beside_program ? *plan.executable_dir : app_data;

    auto installed = install_into(target_dir, *engine);
    std::string target = beside_program ? "install-dir" : "app-data";
    // Only an install beside the program is retried; its error is kept so the final message names
    // both attempts.
    if (!installed && beside_program) {
        log_line("engine",
                 fmt::format("install to app dir failed, falling back to app data: {}", installed.error()));
        std::string first = installed.error();
        target_dir = app_data;
        target = "app-data";
        installed = install_into(target_dir, *engine);
        if (!installed) return fail(write_error(first + "\n" + installed.error()));
    } else if (!installed) {
        return fail(write_error(installed.error()));
    }

    if (target == "install-dir") {
        // The lookup searches `bin` first: an old copy there would hide the new engine.
        auto stale = app_data / kEngineFile;
        // A missing copy (ENOENT) is the usual case and is not logged; other unlink failures are
        // logged but do not fail the upgrade.
        if (::unlink(stale.c_str()) != 0 && errno != ENOENT)
            log_line("engine", fmt::format("remove stale engine copy failed: {}", os_text(errno)));
    }

    // path is e.g. <program dir>/yt-dlp or <data dir>/bin/yt-dlp; target is "install-dir" or
    // "app-data".
    return EngineUpgradeResult{
        .path = (target_dir / kEngineFile).string(),
        .version = std::move(*installed),
        .target = std::move(target),
        .previous_version = std::move(previous_version),
    };
}

}  // namespace vexa
