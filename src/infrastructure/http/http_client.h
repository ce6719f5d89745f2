#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace vexa {

// Where a client sends its requests. Without a route the client does what
// libcurl does by itself (the proxy environment variables).
struct ProxyRoute {
    // Empty: no proxy at all, whatever the environment says.
    std::string proxy_url;
    // Hosts that skip the proxy, in libcurl's NOPROXY form; empty: none.
    std::string no_proxy;
};

struct HttpClientConfig {
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
    // Zero: no limit on the whole transfer.
    std::chrono::milliseconds total_timeout = std::chrono::minutes(2);
    // The longest wait for the answer to begin and between two pieces of it.
    // Zero: none.
    std::chrono::milliseconds read_timeout{0};
    std::string user_agent = "vexa-gui";
    std::optional<ProxyRoute> proxy;
};

enum class RedirectRule {
    none,           // the 3xx answer itself is returned, with its Location header
    http_or_https,  // followed while it stays on http or https
    https_only,     // for downloads that install something: https from the first request on
};

inline constexpr long kMaxRedirects = 10;

struct HttpRequest {
    HttpRequest(std::string url_text) : url(std::move(url_text)) {}  // NOLINT: a URL is a request

    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    RedirectRule redirects = RedirectRule::http_or_https;
    // Replaces the client's total limit for this request when set.
    std::optional<std::chrono::milliseconds> total_timeout;
};

struct HttpResponse {
    long status = 0;
    // The headers of the last answer (after redirects), names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // empty for downloads to a file
    std::string final_url;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

enum class HttpErrorKind {
    invalid_url,
    proxy,    // the proxy could not be used or reached
    connect,  // name lookup or connection to the host failed
    tls,
    timeout,
    redirect,   // a redirect the request's rule does not allow, or too many
    too_large,  // the body is longer than the caller's cap
    cancelled,  // the progress callback asked to stop
    file,       // the destination file could not be written
    transfer,   // anything else on the way
};

// The step on a download's destination file that failed (HttpErrorKind::file).
enum class FileStep {
    open_for_append,  // a resumed body: the partial file could not be opened
    create,           // a whole body: the file could not be created
    write,            // a piece of the body could not be written
    finish,           // the written file could not be flushed to disk or closed
};

// A failed request. `message` names the host and never a proxy's user name or
// password; it is safe to show and to log.
struct HttpError {
    HttpErrorKind kind = HttpErrorKind::transfer;
    std::string host;
    std::string message;
    FileStep file_step = FileStep::write;
};

template <class T>
using HttpResult = tl::expected<T, HttpError>;

// Bytes received so far and the expected total (0 when unknown) of the body
// being written. Returning false stops the transfer.
using ProgressCallback = std::function<bool(std::uint64_t received, std::uint64_t total)>;

struct FileDownload {
    FileDownload(std::filesystem::path to, std::uint64_t from = 0, std::optional<std::string> validator = {},
                 ProgressCallback on_progress = {})
        : destination(std::move(to)),
          resume_from(from),
          if_range(std::move(validator)),
          progress(std::move(on_progress)) {}

    std::filesystem::path destination;
    // Ask for the rest of a partial file from this offset ("Range: bytes=N-").
    // A 206 answer is appended at the offset to the file, which must exist; a
    // 200 answer replaces the file.
    std::uint64_t resume_from = 0;
    // Sent as If-Range with the range (an ETag or a Last-Modified date), so a
    // changed file comes back whole.
    std::optional<std::string> if_range;
    ProgressCallback progress;
    // Called once the destination is open for a 2xx body, with the bytes
    // already in it (the resume offset for an appended 206, else 0).
    std::function<void(std::uint64_t base)> on_body_start;
};

// A blocking HTTP client over libcurl. Every call runs one transfer on the
// calling thread (use a blocking-pool thread); calls on one client may run on
// several threads at once. Only http and https are spoken.
class HttpClient {
  public:
    explicit HttpClient(HttpClientConfig config);

    const HttpClientConfig& config() const { return config_; }

    // The answer with its body in memory. A body longer than `max_body` bytes
    // fails with too_large; it is never cut short. Any status is an answer.
    HttpResult<HttpResponse> get(const HttpRequest& request, std::size_t max_body) const;

    // Streams a 2xx body into `download.destination`, then flushes it to disk
    // and closes it, also after a transfer that broke off; a failed flush or
    // close is a file error (FileStep::finish), since what was written may be
    // lost. A non-2xx answer leaves the file alone and is returned with no body.
    HttpResult<HttpResponse> download(const HttpRequest& request, const FileDownload& download) const;

  private:
    HttpClientConfig config_;
    // Read once per client from VEXA_TEST_CA_FILE; null when unset.
    std::shared_ptr<const std::string> trust_bundle_;
};

// The host named by `url` (no user, port or path); empty when it has none.
std::string url_host(std::string_view url);

}  // namespace vexa
