/*
 * Checks the update service for a release newer than the running version. One HTTPS request is
 * sent on the host blocking pool, up to three times, and is conditional on the cached ETag unless
 * forced. classify sorts each answer into a retry, an error or one of three results. A 304 reuses
 * the known release, a 404 clears the cache, and a new release replaces it. The offer, or none, is
 * then kept in both the update cache and the manager.
 */
#include "services/update/check_for_update.h"

#include <fmt/format.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <variant>

#include "infrastructure/http/http_client.h"
#include "infrastructure/http/http_status_text.h"
#include "infrastructure/log/log.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/runtime.h"
#include "infrastructure/update/update_channel.h"
#include "infrastructure/update/updates_dir.h"
#include "infrastructure/update/version_rules.h"
#include "services/app/app_handle.h"

namespace vexa {
namespace {

// Names the program both in the User-Agent and in the request path.
constexpr const char* kAppName = "vexa-gui";
// A release record is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxReleaseBody = 1024 * 1024;

AppError check_failed(std::string message) {
    return new_app_error("update_check_failed", std::move(message));
}

AppError non_https() { return check_failed("更新检查被重定向到非 HTTPS 地址，已拒绝"); }

// The answer kinds: Retry waits and tries again, the others end the loop.
struct Retry {
    std::string reason;
};
struct NotModified {};
struct NotFound {};
struct Release {
    UpdateInfo release;
    std::optional<std::string> etag_header;
};
using Outcome = std::variant<Retry, AppError, NotModified, NotFound, Release>;

Outcome classify(const HttpResult<HttpResponse>& answer) {
    if (!answer) {
        const HttpError& error = answer.error();
        // libcurl refuses a redirect to http before sending anything there;
        // that is a refusal, not a missing answer, so it is not retried.
        if (error.kind == HttpErrorKind::redirect &&
            error.message.find("may not follow") != std::string::npos)
            return non_https();
        // A body over kMaxReleaseBody is a failure, not retried.
        if (error.kind == HttpErrorKind::too_large)
            return with_detail(check_failed("解析更新响应失败"), error.message);
        return Retry{error.message};
    }
    const HttpResponse& response = *answer;
    // The final address after redirects must still be https.
    if (!response.final_url.starts_with("https://")) return non_https();
    long status = response.status;
    if (status == 304) return NotModified{};
    if (status == 404) return NotFound{};
    // Example: a 503 gives a Retry whose reason is "HTTP " plus the status text; the last such
    // reason ends up in the failure message.
    if (status >= 500 && status <= 599) return Retry{"HTTP " + http_status_text(status)};
    if (status >= 200 && status <= 299) {
        std::optional<std::string> etag = response.header("ETag");
        // An ETag with invisible bytes is dropped, since it is later sent back as a header.
        if (etag && !is_visible_ascii(*etag)) etag.reset();
        auto release = read_server_release(response.body);
        if (!release) return with_detail(check_failed("解析更新响应失败"), release.error());
        return Release{std::move(*release), std::move(etag)};
    }
    // Any other status, such as 403, fails at once without a retry.
    return check_failed("检查更新失败：HTTP " + http_status_text(status));
}

// The offered form of a release: mandatory also when the running version is
// below the release's minimum.
UpdateInfo offered(UpdateInfo release, const std::string& running) {
    // An already mandatory release stays so.
    release.mandatory = release.mandatory || is_below_min_supported(running, release.min_supported);
    return release;
}

}  // namespace

nlohmann::ordered_json to_json(const AppUpdateCheck& check) {
    nlohmann::ordered_json out;
    out["currentVersion"] = check.current_version;
    out["channel"] = check.channel;
    out["endpoint"] = check.endpoint;
    // No offer serializes as null.
    out["update"] = check.update ? serialize_update_info(*check.update) : nlohmann::ordered_json(nullptr);
    return out;
}

asio::awaitable<Result<AppUpdateCheck>> check_for_update(AppHandle& app,
                                                         std::shared_ptr<UpdateManager> manager,
                                                         ResolvedProxy proxy, bool force) {
    const std::string running = app.version();
    const std::string channel = update_channel();
    const std::string endpoint = update_endpoint();
    if (endpoint.empty()) co_return fail(new_app_error(kUpdateUnconfigured, "未配置更新服务，无法检查更新"));
    // Nothing goes out in the clear, not even the first request.
    if (!endpoint.starts_with("https://")) co_return fail(non_https());

    UpdateCache cache = read_update_cache(app.app_data_dir());
    std::optional<std::string> if_none_match;
    // When forced, or with no stored ETag, the request is unconditional.
    if (!force && !cache.etag.empty()) if_none_match = cache.etag;

    HttpClientConfig config;
    config.connect_timeout = std::chrono::seconds(3);
    config.total_timeout = std::chrono::seconds(5);
    config.user_agent = fmt::format("{}/{}", kAppName, running);
    auto applied = apply_proxy_to_client(proxy, config);
    if (!applied) co_return fail(with_detail(check_failed("代理配置无效，无法检查更新"), applied.error()));
    // Shared so each blocking job copies the pointer, not the client.
    auto client = std::make_shared<HttpClient>(std::move(*applied));

    HttpRequest request{
        fmt::format("{}/api/v1/apps/{}/releases/latest?channel={}", endpoint, kAppName, channel)};
    request.redirects = RedirectRule::https_only;
    request.headers.emplace_back("User-Agent", client->config().user_agent);
    if (if_none_match) request.headers.emplace_back("If-None-Match", *if_none_match);

    std::string reason = "未知原因";
    std::optional<Outcome> answered;
    auto executor = co_await asio::this_coro::executor;
    // At most three sends: the first at once, the second after 2 s, the third after 4 s; only a
    // Retry repeats.
    for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
        if (attempt > 0) {
            asio::steady_timer pause(executor, std::chrono::seconds(attempt * 2));
            co_await pause.async_wait(asio::use_awaitable);
        }
        auto send = [client, request] { return client->get(request, kMaxReleaseBody); };
        auto answer = co_await run_blocking(app.runtime().blocking(BlockingKind::host), std::move(send));
        Outcome outcome = classify(answer);
        if (auto* retry = std::get_if<Retry>(&outcome)) {
            reason = retry->reason;
            continue;
        }
        answered = std::move(outcome);
    }
    // When all three sends were retried, the failure names the last reason.
    if (!answered) co_return fail(check_failed("检查更新失败：" + reason));
    if (auto* error = std::get_if<AppError>(&*answered)) co_return fail(std::move(*error));

    std::optional<UpdateInfo> offer;
    if (std::holds_alternative<NotModified>(*answered)) {
        std::optional<UpdateInfo> known = manager->latest_release();
        if (!known) known = cache.release;
        // A known release is offered only while it is newer than the running version; the stored
        // ETag stays as it was, and only the check time moves.
        if (known && is_newer_version(known->version, running)) offer = offered(std::move(*known), running);
        cache.last_check = unix_now_seconds();
        write_update_cache(app.app_data_dir(), cache);
    } else if (std::holds_alternative<NotFound>(*answered)) {
        log_line("update", fmt::format("{} 在 {} 频道没有可用版本（HTTP 404），跳过", kAppName, channel));
        cache.channel = channel;
        cache.etag.clear();
        cache.last_check = unix_now_seconds();
        cache.release.reset();
        write_update_cache(app.app_data_dir(), cache);
    } else {
        auto& [release, etag_header] = std::get<Release>(*answered);
        // The ETag header wins when present and non-empty; otherwise the one inside the release
        // record is used.
        std::string etag = etag_header && !etag_header->empty() ? *etag_header : release.etag;
        cache.channel = channel;
        cache.etag = etag;
        cache.last_check = unix_now_seconds();
        if (is_safe_version(release.version) && is_newer_version(release.version, running)) {
            auto url = resolve_offered_asset_url(release.asset, endpoint);
            // A bad asset address fails before the cache is written, leaving it untouched.
            if (!url) co_return fail(std::move(url.error()));
            release.asset.url = std::move(*url);
            release.etag = etag;
            offer = offered(std::move(release), running);
        }
        // When no newer safe version came, this clears the cached release while keeping the new
        // ETag.
        cache.release = offer;
        write_update_cache(app.app_data_dir(), cache);
    }
    // The manager is also set to nothing when there is no offer.
    manager->set_latest_release(offer);
    co_return AppUpdateCheck{running, channel, endpoint, std::move(offer)};
}

}  // namespace vexa
