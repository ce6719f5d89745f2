/*
 * Turns an http or https address into an image data URL, either from a cache file chosen by the
 * address under the data folder's "thumbnails" folder or by a download. get_thumbnail picks the
 * proxy from the stored settings and reads the cache on the blocking pool under the path limit. On
 * a miss it holds a fetch slot, runs fetch_thumbnail, and writes the result back only when the
 * body looks like an image.
 */
#include "services/thumbnail/get_thumbnail.h"

#include "infrastructure/http/http_client.h"
#include "infrastructure/runtime/blocking_call.h"
#include "infrastructure/runtime/path_call.h"
#include "infrastructure/runtime/runtime.h"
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
    // A proxy the client cannot take ends the fetch with nothing rather than going direct.
    auto routed = apply_proxy_to_client(proxy, std::move(config));
    if (!routed) return std::nullopt;

    HttpRequest request(address);
    request.redirects = RedirectRule::http_or_https;
    auto response = HttpClient(std::move(*routed)).get(request, kMaxThumbnailBytes);
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;

    // A header such as "image/png; charset=x" gives "data:image/png;base64,..."; a body that is
    // not an image is still answered but marked not cacheable.
    const std::string type = thumbnail_image_type(response->header("Content-Type"));
    return FetchedThumbnail{"data:" + type + ";base64," + encode_base64(response->body),
                            looks_like_image(response->body)};
}

asio::awaitable<std::optional<std::string>> get_thumbnail(ThumbnailContext context, std::string url) {
    auto address = thumbnail_address(url);
    if (!address || !context.app_data_dir) co_return std::nullopt;

    ResolvedProxy proxy = ResolvedProxy::direct();
    // Without a database, or when its settings cannot be read, the download goes direct.
    if (context.db) {
        auto settings = co_await read_settings(*context.db);
        if (settings) proxy = resolve_proxy(*settings);
    }
    const auto cache_dir = (*context.app_data_dir / "thumbnails").lexically_normal();
    const auto file = thumbnail_cache_path(cache_dir, *address);

    // File and network work run on the blocking pool; this task only waits,
    // for the cache's files at most the path limit.
    auto look_up = [file] {
        CachedThumbnail cached = read_cached_thumbnail(file);
        // An invalid entry is removed so the next download's write replaces it.
        if (cached.state == CacheLookup::invalid) remove_cached_thumbnail(file);
        return cached;
    };
    std::string where = cache_dir.string();
    auto cached = co_await run_on_path(*context.runtime, BlockingKind::thumbnail, std::move(where),
                                       kPathAnswerLimit, std::move(look_up));
    // An empty result, when the lookup did not answer within kPathAnswerLimit, counts as a miss.
    if (cached && cached->state == CacheLookup::hit) co_return std::move(cached->data_url);

    std::optional<FetchedThumbnail> fetched;
    {
        // The slot lives only for this block, so it is released before the cache write.
        auto slot = co_await context.fetches->acquire();
        auto fetch = [proxy = std::move(proxy), address = std::move(*address)] {
            return fetch_thumbnail(proxy, address);
        };
        fetched = co_await run_blocking(context.runtime->blocking(BlockingKind::thumbnail), std::move(fetch));
    }
    if (!fetched) co_return std::nullopt;
    // An entry that cannot be written is fetched again next time.
    if (fetched->cacheable) {
        auto keep = [file, data_url = fetched->data_url] { return write_cached_thumbnail(file, data_url); };
        std::string folder = cache_dir.string();
        (void)co_await run_on_path(*context.runtime, BlockingKind::thumbnail, std::move(folder),
                                   kPathAnswerLimit, std::move(keep));
    }
    co_return std::move(fetched->data_url);
}

}  // namespace vexa
