#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "infrastructure/db/db_pool.h"
#include "infrastructure/http/proxy.h"
#include "infrastructure/runtime/async_slots.h"

namespace vexa {

class Runtime;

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
    Runtime* runtime = nullptr;  // the thumbnail share runs the cache's files and the downloads
    AsyncSlots* fetches = nullptr;
};

// The data URL of the image at `url`, from the cache under
// `thumbnails/` or downloaded once and cached; nothing on any failure. The
// data folder may sit on a mount that stops answering: a cache file that
// cannot be read in time counts as missing, one that cannot be written in
// time is not kept.
asio::awaitable<std::optional<std::string>> get_thumbnail(ThumbnailContext context, std::string url);

}  // namespace vexa
