#include "services/thumbnail/get_thumbnail.h"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "infrastructure/http/http_client.h"
#include "infrastructure/thumbnail/thumbnail_cache.h"
#include "services/settings/settings.h"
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

    HttpRequest request;
    request.url = address;
    request.redirects = RedirectRule::http_or_https;
    auto response = HttpClient(std::move(*routed)).get(request, kMaxThumbnailBytes);
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;

    const std::string type = thumbnail_image_type(response->header("Content-Type"));
    return FetchedThumbnail{"data:" + type + ";base64," + encode_base64(response->body),
                            looks_like_image(response->body)};
}

asio::awaitable<std::optional<std::string>> get_thumbnail(ThumbnailContext context, std::string url) {
    auto address = thumbnail_address(url);
    if (!address || !context.app_data_dir) co_return std::nullopt;

    ResolvedProxy proxy = ResolvedProxy::direct();
    if (context.db) {
        auto settings = co_await read_settings(*context.db);
        if (settings) proxy = resolve_proxy(*settings);
    }
    const auto file = thumbnail_cache_path(*context.app_data_dir / "thumbnails", *address);

    auto look = [](std::filesystem::path path) -> asio::awaitable<CachedThumbnail> {
        auto cached = read_cached_thumbnail(path);
        if (cached.state == CacheLookup::invalid) remove_cached_thumbnail(path);
        co_return cached;
    };
    auto lookup = look(file);
    CachedThumbnail cached = co_await asio::co_spawn(context.blocking, std::move(lookup), asio::use_awaitable);
    if (cached.state == CacheLookup::hit) co_return std::move(cached.data_url);

    auto slot = co_await context.fetches->acquire();
    auto fetch = [](ResolvedProxy route, std::string from,
                    std::filesystem::path into) -> asio::awaitable<std::optional<std::string>> {
        auto fetched = fetch_thumbnail(route, from);
        if (!fetched) co_return std::nullopt;
        // An entry that cannot be written is fetched again next time.
        if (fetched->cacheable) write_cached_thumbnail(into, fetched->data_url);
        co_return std::move(fetched->data_url);
    };
    auto download = fetch(std::move(proxy), *address, file);
    co_return co_await asio::co_spawn(context.blocking, std::move(download), asio::use_awaitable);
}

}  // namespace vexa
