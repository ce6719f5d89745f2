#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "infrastructure/http/http_client.h"
#include "models/app_error.h"

namespace vexa {

// Which installer a download belongs to: it fixes the error a failure gives.
enum class DownloadErrorKind {
    ffmpeg,  // ffmpeg_download_failed, detail "<url>\n<cause>"
    deno,    // deno_download_failed, detail "<url>\n<cause>"
    engine,  // engine_upgrade_failed naming the asset, detail the cause alone
};

// Size bounds of what the installers hold in memory or write.
inline constexpr std::size_t kMaxSumsBytes = 1 << 20;
inline constexpr std::size_t kMaxEngineBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxArchiveBytes = std::size_t{512} << 20;
inline constexpr std::uint64_t kMaxExtractedToolBytes = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kMaxScannedArchiveBytes = std::uint64_t{4} << 30;

// The read time-out of the tool archives' downloads: the longest wait for an
// answer to begin and between two pieces of it. Their whole transfer has no
// limit, so a slow but steady line finishes a large archive.
inline constexpr std::chrono::milliseconds kArchiveReadTimeout = std::chrono::minutes(2);

// A client for downloads that install something: connect time-out 15 s,
// `total_timeout` for each transfer (zero: none) and `read_timeout` between
// two pieces of data (zero: none). Redirects are followed on https only (a hop
// to http would let one peer supply both the file and its digest), and the
// first address must be https too.
HttpClientConfig install_client_config(std::chrono::milliseconds total_timeout,
                                       std::chrono::milliseconds read_timeout = std::chrono::milliseconds(0));

// GET `url` whole into memory with User-Agent "vexa-gui". Fails with the
// kind's error when the request fails, the status is outside 200-299
// ("HTTP 404 Not Found"), the body is empty ("响应内容为空") or longer than
// `max_bytes`. `asset` names the file in the engine kind's message.
Result<std::string> http_get_bytes(const HttpClient& client, const std::string& url, DownloadErrorKind kind,
                                   std::string_view asset, std::size_t max_bytes);

}  // namespace vexa
