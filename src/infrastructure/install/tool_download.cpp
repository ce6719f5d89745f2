/*
 * Provides the client settings and the single whole-body GET that the installers use, and turns
 * each failure into the error of the installer that asked. http_get_bytes refuses any address that
 * is not https before sending a request, keeps redirects on https, and rejects statuses outside
 * 200-299 and empty bodies. download_error picks the error code and the layout of the detail from
 * the DownloadErrorKind.
 */
#include "infrastructure/install/tool_download.h"

#include <fmt/format.h>

#include "infrastructure/http/http_status_text.h"

namespace vexa {
namespace {

AppError download_error(DownloadErrorKind kind, const std::string& url, std::string_view asset,
                        const std::string& cause) {
    // The ffmpeg and deno cases return here. engine leaves the switch for the shared return below,
    // which also covers any value outside the enum.
    switch (kind) {
        case DownloadErrorKind::ffmpeg:
            return with_detail(
                new_app_error("ffmpeg_download_failed", "下载 ffmpeg 失败，请检查网络或代理设置"),
                url + "\n" + cause);
        case DownloadErrorKind::deno:
            return with_detail(new_app_error("deno_download_failed", "下载 Deno 失败，请检查网络或代理设置"),
                               url + "\n" + cause);
        case DownloadErrorKind::engine:
            break;
    }
    return with_detail(new_app_error("engine_upgrade_failed",
                                     fmt::format("下载引擎文件 {} 失败，请检查网络或代理设置", asset)),
                       cause);
}

}  // namespace

HttpClientConfig install_client_config(std::chrono::milliseconds total_timeout,
                                       std::chrono::milliseconds read_timeout) {
    HttpClientConfig config;
    config.connect_timeout = std::chrono::seconds(15);
    config.total_timeout = total_timeout;
    config.read_timeout = read_timeout;
    config.user_agent = "vexa-gui";
    return config;
}

Result<std::string> http_get_bytes(const HttpClient& client, const std::string& url, DownloadErrorKind kind,
                                   std::string_view asset, std::size_t max_bytes) {
    if (!url.starts_with("https://"))
        return fail(download_error(kind, url, asset, "only https addresses are downloaded"));
    HttpRequest request(url);
    // Every redirect hop must stay on https as well, so the transfer is never moved to plain http.
    request.redirects = RedirectRule::https_only;
    auto response = client.get(request, max_bytes);
    if (!response) return fail(download_error(kind, url, asset, response.error().message));
    if (response->status < 200 || response->status > 299)
        return fail(download_error(kind, url, asset, "HTTP " + http_status_text(response->status)));
    if (response->body.empty()) return fail(download_error(kind, url, asset, "响应内容为空"));
    return std::move(response->body);
}

}  // namespace vexa
