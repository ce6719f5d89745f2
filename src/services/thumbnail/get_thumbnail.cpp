#include "services/thumbnail/get_thumbnail.h"

#include "infrastructure/http/http_client.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/thumbnail/thumbnail_cache.h"
#include "services/settings/load_settings.h"
#include "services/thumbnail/thumbnail_rules.h"

namespace vexa {

std::optional<FetchedThumbnail> fetch_thumbnail(const ResolvedProxy& proxy, const std::string& address) {
    HttpClientConfig config;
    // One limit from the request to the last body byte, redirects included.
    config.connect_timeout = kThumbnailTimeLimit;
    config.total_timeout = kThumbnailTimeLimit;
    config.user_agent = std::string(kThumbnailUserAgent);
    auto routed = apply_proxy_to_client(proxy, std::move(config));
    if (!routed) return std::nullopt;

    HttpRequest request(address);
    request.redirects = RedirectRule::http_or_https;
    auto response = HttpClient(std::move(*routed)).get(request, kMaxThumbnailBytes);
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;

    const std::string type = thumbnail_image_type(response->header("Content-Type"));
    return FetchedThumbnail{"data:" + type + ";base64," + encode_base64(response->body),
                            looks_like_image(response->body)};
}

namespace {

// Downloads the image and keeps it when it is one. Blocking.
std::optional<std::string> fetch_and_cache(const std::filesystem::path& file, const ResolvedProxy& proxy,
                                           const std::string& address) {
    auto fetched = fetch_thumbnail(proxy, address);
    if (!fetched) return std::nullopt;
    // An entry that cannot be written is fetched again next time.
    if (fetched->cacheable) write_cached_thumbnail(file, fetched->data_url);
    return std::move(fetched->data_url);
}

}  // namespace

asio::awaitable<std::optional<std::string>> get_thumbnail(ThumbnailContext context, std::string url) {
    auto address = thumbnail_address(url);
    if (!address || !context.app_data_dir) co_return std::nullopt;

    ResolvedProxy proxy = ResolvedProxy::direct();
    if (context.db) {
        auto settings = co_await read_settings(*context.db);
        if (settings) proxy = resolve_proxy(*settings);
    }
    const auto file = thumbnail_cache_path(*context.app_data_dir / "thumbnails", *address);

    // File and network work run on the blocking pool; this task only waits.
    auto look_up = [file] {
        CachedThumbnail cached = read_cached_thumbnail(file);
        if (cached.state == CacheLookup::invalid) remove_cached_thumbnail(file);
        return cached;
    };
    CachedThumbnail cached = co_await run_blocking(context.blocking, std::move(look_up));
    if (cached.state == CacheLookup::hit) co_return std::move(cached.data_url);

    auto slot = co_await context.fetches->acquire();
    auto fetch = [file, proxy = std::move(proxy), address = std::move(*address)] {
        return fetch_and_cache(file, proxy, address);
    };
    auto data_url = co_await run_blocking(context.blocking, std::move(fetch));
    co_return data_url;
}

}  // namespace vexa
