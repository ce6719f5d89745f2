#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "infrastructure/db/db_pool.h"
#include "infrastructure/http/proxy.h"
#include "infrastructure/runtime/async_slots.h"

namespace vexa {

// A downloaded thumbnail: the data URL, and whether the body is an image
// worth keeping in the cache.
struct FetchedThumbnail {
    std::string data_url;
    bool cacheable = false;
};

// Downloads `address` through `proxy` within the time and size limits;
// nothing on any failure or a status outside 200–299. Blocking.
std::optional<FetchedThumbnail> fetch_thumbnail(const ResolvedProxy& proxy, const std::string& address);

struct ThumbnailContext {
    std::optional<DbPool> db;                           // only for the proxy settings
    std::optional<std::filesystem::path> app_data_dir;  // nothing: no cache and no answer
    asio::thread_pool::executor_type blocking;
    AsyncSlots* fetches = nullptr;
};

// The data URL of the image at `url`, from the cache under
// `thumbnails/` or downloaded once and cached; nothing on any failure.
asio::awaitable<std::optional<std::string>> get_thumbnail(ThumbnailContext context, std::string url);

}  // namespace vexa
