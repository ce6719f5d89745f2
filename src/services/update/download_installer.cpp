/*
 * Downloads a release installer into its version folder and reports the outcome to the page.
 * download_offered_installer takes the offered release from the manager, claims the download slot,
 * builds an HTTP client with proxy and timeouts, and runs download_installer on the blocking pool.
 * download_installer first reuses an installer that already verifies, then calls run_attempt up to
 * three times. Each attempt resumes the ".part" file from its current length, reports progress,
 * checks size and SHA-256, and renames the file to its final name; its Attempt says whether to
 * stop or try again. On success the manager records the download and old version folders are
 * pruned.
 */
#include "services/update/download_installer.h"

#include <fmt/format.h>

#include <asio/use_awaitable.hpp>
#include <optional>
#include <thread>

#include "infrastructure/http/http_status_text.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/update/updates_dir.h"
#include "models/text.h"
#include "services/app/app_handle.h"
#include "services/update/installer_files.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

AppError download_failed(std::string message) {
    return new_app_error("update_download_failed", std::move(message));
}

// A missing or unreadable file counts as zero bytes, so the first attempt starts at offset 0.
std::uint64_t file_length(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// What the page is told when a step on the partial file failed.
const char* file_step_message(FileStep step) {
    switch (step) {
        case FileStep::open_for_append:
            return "打开下载临时文件失败";
        case FileStep::create:
            return "创建下载临时文件失败";
        case FileStep::write:
            return "写入安装包失败";
        case FileStep::finish:
            return "刷新安装包失败";
    }
    return "写入安装包失败";
}

// One attempt's end: an answer (success or a final failure) or a reason to try again.
struct Attempt {
    // Set means stop with this result; empty means retry_reason says why another attempt is
    // needed.
    std::optional<Result<UpdateDownloadResult>> done;
    std::string retry_reason;
};

Attempt retry(std::string reason) { return Attempt{std::nullopt, std::move(reason)}; }
Attempt finish(Result<UpdateDownloadResult> result) { return Attempt{std::move(result), {}}; }

Attempt run_attempt(const HttpClient& client, const std::string& url, const fs::path& final_path,
                    const fs::path& partial, const std::string& version, const UpdateAsset& asset,
                    const InstallerProgress& progress) {
    // A partial file longer than the asset cannot be a prefix of it, so it is deleted and the
    // download starts over from byte 0.
    std::uint64_t offset = file_length(partial);
    if (offset > asset.size) {
        remove_quietly(partial);
        offset = 0;
    }

    bool body_started = false;
    bool overflowed = false;
    Clock::time_point last_report;
    // The digest is wrapped in double quotes, the form an HTTP entity tag takes.
    FileDownload target{partial, offset, "\"" + trim_unicode_space(asset.sha256) + "\""};
    target.on_body_start = [&](std::uint64_t base) {
        body_started = true;
        progress(base, asset.size);
        // Backdating the last report by one interval makes the first progress call after the body
        // starts report at once instead of waiting 250 ms.
        last_report = Clock::now() - kProgressInterval;
    };
    target.progress = [&](std::uint64_t on_disk, std::uint64_t) {
        // Before the body starts, nothing is checked or reported.
        if (!body_started) return true;
        // More bytes than the release has: this is not our installer; stop writing.
        if (on_disk > asset.size) {
            // Returning false stops the transfer; the size check below then sends this attempt to
            // a retry, and the next attempt deletes the file because it is longer than the asset.
            overflowed = true;
            return false;
        }
        if (Clock::now() - last_report >= kProgressInterval) {
            last_report = Clock::now();
            progress(on_disk, asset.size);
        }
        return true;
    };

    HttpRequest request{url};
    request.redirects = RedirectRule::https_only;
    auto answer = client.download(request, target);
    // A redirect to http ends everything, other file errors end with the failing step's message,
    // and a failure before any body byte is retried.
    if (!answer) {
        const HttpError& error = answer.error();
        if (error.kind == HttpErrorKind::redirect &&
            error.message.find("may not follow") != std::string::npos)
            return finish(fail(download_failed("安装包下载被重定向到非 HTTPS 地址，已拒绝")));
        if (error.kind == HttpErrorKind::file) {
            // A 206 that does not continue at our offset: start afresh.
            if (error.message.find("unexpected Content-Range") != std::string::npos) {
                remove_quietly(partial);
                return retry(error.message);
            }
            return finish(
                fail(with_detail(download_failed(file_step_message(error.file_step)), error.message)));
        }
        // Once the body has started, control falls through to the size check: a short file is
        // retried and the next attempt resumes from its length.
        if (!body_started) return retry(error.message);
        if (!overflowed) log_line("update", fmt::format("下载中断，将尝试续传：{}", error.message));
    } else {
        // Redirects are limited to https, but the final URL is checked again so that nothing
        // fetched over http is kept.
        if (!answer->final_url.starts_with("https://"))
            return finish(fail(download_failed("安装包下载被重定向到非 HTTPS 地址，已拒绝")));
        long status = answer->status;
        // 416 means the range from our offset does not fit the server's file, so the partial is
        // dropped and the next attempt starts at 0.
        if (status == 416) {
            remove_quietly(partial);
            return retry("HTTP 416，已丢弃断点");
        }
        // 5xx answers are retried; any other status outside 200–299 is final.
        if (status >= 500 && status <= 599) return retry("HTTP " + http_status_text(status));
        if (status < 200 || status > 299)
            return finish(fail(with_detail(
                download_failed("下载安装包失败：HTTP " + http_status_text(status)), "地址：" + url)));
    }

    // Reached after a 2xx answer and after an interrupted body; only a file of exactly asset.size
    // bytes goes on to hashing.
    std::uint64_t length = file_length(partial);
    if (length != asset.size) return retry(fmt::format("大小不符：{} != {}", length, asset.size));
    auto hashed = sha256_file(partial);
    if (!hashed) {
        // A partial that cannot be hashed or has the wrong digest is deleted, so the retry fetches
        // the whole file instead of resuming bad bytes.
        remove_quietly(partial);
        return retry(hashed.error());
    }
    if (!digest_matches(asset.sha256, hashed->second)) {
        remove_quietly(partial);
        return retry("sha256 不符：" + hashed->second);
    }
    // rename(2) replaces an older file in one step; there is never a moment without one.
    std::error_code ec;
    fs::rename(partial, final_path, ec);
    if (ec) return finish(fail(with_detail(download_failed("提交安装包失败"), ec.message())));
    // A last report with both counts equal, whatever the interval.
    progress(asset.size, asset.size);
    return finish(UpdateDownloadResult{version, replace_invalid_utf8(final_path.string()), asset.size});
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateDownloadResult& result) {
    nlohmann::ordered_json out;
    out["version"] = result.version;
    out["path"] = result.path;
    out["size"] = result.size;
    return out;
}

Result<UpdateDownloadResult> download_installer(const HttpClient& client, const std::string& url,
                                                const fs::path& dir, const std::string& version,
                                                const UpdateAsset& asset, const InstallerProgress& progress) {
    // Zero bytes, or more than 2 GiB, is refused before anything touches the disk.
    if (asset.size == 0 || asset.size > kMaxInstallerSize)
        return fail(download_failed(fmt::format("安装包大小超出允许范围：{} 字节", asset.size)));
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return fail(with_detail(download_failed("创建安装包目录失败"), ec.message()));
    }
    fs::path final_path = installer_path(dir, version);
    fs::path partial = partial_installer_path(dir, version);
    // An installer that already verifies against this asset is returned without any network
    // request.
    if (fs::is_regular_file(final_path, ec) && verify_installer(final_path, asset))
        return UpdateDownloadResult{version, replace_invalid_utf8(final_path.string()), asset.size};

    std::string reason = "未知原因";
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Waits 1 s before the second attempt and 2 s before the third.
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::seconds(attempt));
        Attempt outcome = run_attempt(client, url, final_path, partial, version, asset, progress);
        if (outcome.done) return std::move(*outcome.done);
        // Only the last attempt's reason reaches the error text.
        reason = std::move(outcome.retry_reason);
    }
    return fail(with_detail(download_failed("安装包下载失败：" + reason), "地址：" + url));
}

asio::awaitable<Result<UpdateDownloadResult>> download_offered_installer(
    AppHandle& app, std::shared_ptr<UpdateManager> manager, ResolvedProxy proxy) {
    std::optional<UpdateInfo> release = manager->latest_release();
    if (!release) co_return fail(new_app_error("update_not_ready", "尚未检查到可用更新，请先检查更新"));
    // The claim stays in the coroutine frame until it returns, spanning the whole download; when
    // it is empty, another download holds the slot.
    auto claim = manager->claim_download();
    if (!claim) co_return fail(new_app_error("update_busy", "更新包正在下载，请稍候"));

    auto dir = installer_dir(app.app_data_dir(), release->version);
    if (!dir) co_return fail(std::move(dir.error()));
    HttpClientConfig config;
    config.connect_timeout = std::chrono::seconds(10);
    config.total_timeout = std::chrono::seconds(1800);
    config.user_agent = "vexa-gui/" + app.version();
    auto applied = apply_proxy_to_client(proxy, config);
    if (!applied)
        co_return fail(with_detail(download_failed("代理配置无效，无法下载更新包"), applied.error()));

    // Everything the blocking thread needs is copied into the lambda, except app, which is
    // captured by reference.
    auto work = [&app, client = HttpClient(std::move(*applied)), url = release->asset.url, dir = *dir,
                 version = release->version, asset = release->asset]() -> Result<UpdateDownloadResult> {
        auto report = [&app, &version](std::uint64_t downloaded, std::uint64_t total) {
            nlohmann::ordered_json payload;
            payload["version"] = version;
            payload["downloaded"] = downloaded;
            payload["total"] = total;
            (void)app.emit("app-update://progress", payload);
        };
        return download_installer(client, url, dir, version, asset, report);
    };
    auto result = co_await run_blocking(app.runtime().blocking(BlockingKind::host), std::move(work));
    if (!result) co_return result;
    manager->set_last_download(*result);
    // Keeps the version just downloaded and the one on offer now, which may differ if a newer
    // check finished during the download.
    if (auto updates = updates_dir(app.app_data_dir())) {
        std::vector<std::string> keep{result->version};
        if (auto offered = manager->latest_release()) keep.push_back(offered->version);
        prune_update_dirs(*updates, keep);
    }
    co_return result;
}

}  // namespace vexa
