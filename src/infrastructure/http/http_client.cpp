/*
 * Performs HTTP GET transfers through libcurl, either into memory up to a size limit or into a
 * file with an optional resume. HttpClient builds one Session per request. The Session configures
 * a single easy handle and routes libcurl's header, body and progress callbacks into a Transfer,
 * which collects the headers, the body, the file state and the failure flags. After
 * curl_easy_perform returns, run rethrows any exception caught in a callback and finishes the
 * file. It then turns the first matching flag into an HttpError whose text is prefixed with the
 * host and masked for proxy credentials.
 */
#include "infrastructure/http/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>

#include "infrastructure/fs/write_all.h"
#include "infrastructure/http/ca_trust.h"
#include "infrastructure/http/credentials.h"
#include "infrastructure/http/curl_global.h"
#include "infrastructure/process/unique_fd.h"
#include "models/text.h"

namespace vexa {
namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Header fields lose leading spaces and tabs and trailing whitespace, including the CRLF that ends
// each header line.
std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool is_success(long status) { return status >= 200 && status < 300; }

// Everything one transfer collects while libcurl calls back.
struct Transfer {
    // Holds the final answer's headers and, for an in-memory transfer, its body; run fills in the
    // status and the final URL.
    HttpResponse response;
    // In memory.
    std::size_t max_body = 0;
    // To a file.
    const FileDownload* file = nullptr;
    UniqueFd fd;
    std::uint64_t base = 0;  // bytes already in the file before this body
    // The first file failure; once it is non-empty, run reports a file error instead of libcurl's
    // code.
    std::string file_error;
    // The step being attempted when file_error was set; it is copied into the error's file_step.
    FileStep file_step = FileStep::write;
    bool too_large = false;
    bool cancelled = false;
    // The read time-out: the longest wait for the answer to begin and between
    // two pieces of it (zero: none).
    std::chrono::milliseconds read_timeout{0};
    // Updated by every header and body callback; on_progress compares it with read_timeout.
    std::chrono::steady_clock::time_point last_data;
    bool stalled = false;
    // An exception thrown inside a callback, carried past libcurl's C frames
    // and thrown again once curl_easy_perform has returned.
    std::exception_ptr thrown;
    CURL* handle = nullptr;

    long current_status() const {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        return status;
    }

    // Opens the destination once the answer's status is known.
    bool open_file(long status) {
        if (fd) return true;
        const auto& path = file->destination;
        // A resume is accepted only for a 206 whose Content-Range starts at the requested offset;
        // for example, resume_from 1000 needs "bytes 1000-…". Any other 2xx, including a 200 that
        // ignored the Range, truncates the file and rewrites it from the start.
        if (status == 206 && file->resume_from > 0) {
            auto range = response.header("Content-Range");
            std::string expected = fmt::format("bytes {}-", file->resume_from);
            if (!range || range->rfind(expected, 0) != 0) {
                file_error = fmt::format("unexpected Content-Range for a resume from {}: {}",
                                         file->resume_from, range.value_or("(none)"));
                return false;
            }
            // A partial file that is gone is not made again: its start would be missing.
            file_step = FileStep::open_for_append;
            fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
            // Truncating at the offset drops any bytes past the point the server resumes from, and
            // the seek puts the writes right after the kept bytes.
            if (fd && ::ftruncate(fd.get(), off_t(file->resume_from)) == 0 &&
                ::lseek(fd.get(), off_t(file->resume_from), SEEK_SET) == off_t(file->resume_from)) {
                base = file->resume_from;
                if (file->on_body_start) file->on_body_start(base);
                file_step = FileStep::write;
                return true;
            }
        } else {
            file_step = FileStep::create;
            fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (fd) {
                if (file->on_body_start) file->on_body_start(0);
                file_step = FileStep::write;
                return true;
            }
        }
        // Any failure to open, truncate or seek ends here with errno's text, and file_step still
        // names the step that was tried.
        file_error = fmt::format("{}: {}", path.string(), std::strerror(errno));
        // Drops a descriptor that opened but could not be truncated or positioned.
        fd = UniqueFd();
        return false;
    }

    // Flushes the written body to disk and closes the file; a share or a full
    // disk may report only here that written bytes were lost. An earlier
    // error on the file stays the one reported.
    void finish_file() {
        if (!fd) return;
        const char* failed = nullptr;
        int error = 0;
        if (::fsync(fd.get()) != 0) {
            failed = "fsync";
            error = errno;
        }
        // close(2) is not retried after EINTR: on Linux the descriptor is gone either way.
        if (::close(fd.release()) != 0 && failed == nullptr) {
            failed = "close";
            error = errno;
        }
        // An earlier file_error is kept. Only a fresh fsync or close failure sets file_step to
        // finish, which run treats as a failure even after a successful transfer.
        if (failed == nullptr || !file_error.empty()) return;
        file_error =
            fmt::format("{}: {} failed: {}", file->destination.string(), failed, std::strerror(error));
        file_step = FileStep::finish;
    }
};

// Each header line, status lines included, arrives on its own; returning its full length lets the
// transfer go on.
size_t read_header(Transfer* transfer, char* data, size_t size, size_t count) {
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (a redirect's or an interim one) starts: keep only the last one's headers.
        transfer->response.headers.clear();
        return line.size();
    }
    auto colon = line.find(':');
    // Lines without a colon, such as the blank line that ends the headers, are ignored, and so is
    // a line whose colon comes first.
    if (colon != std::string_view::npos && colon > 0)
        transfer->response.headers.emplace_back(std::string(trim_ascii(line.substr(0, colon))),
                                                std::string(trim_ascii(line.substr(colon + 1))));
    return line.size();
}

size_t read_body(Transfer* transfer, char* data, size_t size, size_t count) {
    size_t length = size * count;
    if (transfer->file == nullptr) {
        // Going past max_body sets too_large and aborts the transfer; a limit of zero rejects any
        // non-empty body.
        if (transfer->response.body.size() + length > transfer->max_body) {
            transfer->too_large = true;
            return CURL_WRITEFUNC_ERROR;
        }
        transfer->response.body.append(data, length);
        return length;
    }
    long status = transfer->current_status();
    if (!is_success(status)) return length;  // an error page is not the file
    if (!transfer->open_file(status)) return CURL_WRITEFUNC_ERROR;
    // A failed write stores its text and aborts through CURL_WRITEFUNC_ERROR, while file_step
    // stays at write.
    if (auto written = write_all(transfer->fd.get(), std::string_view(data, length)); !written) {
        transfer->file_error =
            fmt::format("{}: {}", transfer->file->destination.string(), written.error().message());
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

int report_progress(Transfer* transfer, curl_off_t total, curl_off_t now) {
    if (transfer->file == nullptr || !transfer->file->progress) return 0;
    if (!is_success(transfer->current_status())) return 0;
    // Counts are offset by base, so a resumed download reports figures for the whole file: with
    // base 1000 and now 500, received is 1500. An unknown total is passed on as 0.
    std::uint64_t received = transfer->base + std::uint64_t(now);
    std::uint64_t expected = total > 0 ? transfer->base + std::uint64_t(total) : 0;
    // A false return from the caller's progress function cancels the transfer.
    if (!transfer->file->progress(received, expected)) {
        transfer->cancelled = true;
        return 1;
    }
    return 0;
}

// No exception may unwind through libcurl: each callback keeps what was
// thrown and answers with the value that stops the transfer.
template <typename Result, typename Step>
Result guarded(Transfer* transfer, Result stop, Step&& step) noexcept {
    try {
        return step();
    } catch (...) {
        transfer->thrown = std::current_exception();
        return stop;
    }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // Any header byte counts as data for the read time-out, even one from a redirect or an error
    // answer.
    transfer->last_data = std::chrono::steady_clock::now();
    // Any count other than the header's length stops the transfer.
    return guarded<size_t>(transfer, 0, [&] { return read_header(transfer, data, size, count); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    transfer->last_data = std::chrono::steady_clock::now();
    return guarded<size_t>(transfer, CURL_WRITEFUNC_ERROR,
                           [&] { return read_body(transfer, data, size, count); });
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // libcurl calls this at least once a second, also while nothing arrives.
    if (transfer->read_timeout.count() > 0 &&
        std::chrono::steady_clock::now() - transfer->last_data > transfer->read_timeout) {
        transfer->stalled = true;
        return 1;
    }
    // A progress function that throws stops the transfer with 1.
    return guarded<int>(transfer, 1, [&] { return report_progress(transfer, total, now); });
}

// Maps libcurl's failure codes to the error kinds callers tell apart; every unlisted code becomes
// a generic transfer failure.
HttpErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpErrorKind::invalid_url;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
            return HttpErrorKind::proxy;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return HttpErrorKind::connect;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorKind::timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpErrorKind::tls;
        case CURLE_TOO_MANY_REDIRECTS:
            return HttpErrorKind::redirect;
        case CURLE_ABORTED_BY_CALLBACK:
            return HttpErrorKind::cancelled;
        default:
            return HttpErrorKind::transfer;
    }
}

// Holds references to the config, the request and the trust bundle, so it must not outlive the
// call that builds it; get and download each create one per request.
class Session {
  public:
    Session(const HttpClientConfig& config, const std::string* trust_bundle, const HttpRequest& request)
        : config_(config), trust_bundle_(trust_bundle), request_(request) {
        ensure_curl_initialized();
        // Proxy credentials, both raw and decoded, are gathered up front so that every error text
        // can be masked.
        secrets_ = config.proxy ? url_secrets(config.proxy->proxy_url) : std::vector<std::string>{};
    }

    HttpResult<HttpResponse> run(Transfer& transfer) {
        // The host is taken before the handle is created, so even a failed start is reported with
        // it.
        host_ = url_host(request_.url);
        EasyHandle easy(curl_easy_init());
        if (!easy)
            return tl::unexpected(error(HttpErrorKind::transfer, "libcurl could not start a transfer"));
        CURL* h = easy.get();
        transfer.handle = h;
        // libcurl writes its detailed message into this buffer; the buffer lives as a local of run
        // until perform has returned.
        char message[CURL_ERROR_SIZE] = {};
        // With https_only, both the first request and every redirect are limited to https;
        // RedirectRule::none turns off following altogether.
        bool to_https_only = request_.redirects == RedirectRule::https_only;
        const char* protocols = to_https_only ? "https" : "http,https";

        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message);
        // NOSIGNAL keeps libcurl from using signals for its time-outs, which transfers running on
        // several threads need.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_URL, request_.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request_.redirects == RedirectRule::none ? 0L : 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(config_.connect_timeout.count()));
        auto total = request_.total_timeout.value_or(config_.total_timeout);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(total.count()));
        curl_easy_setopt(h, CURLOPT_USERAGENT, config_.user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        // A body read into memory may arrive compressed; a file keeps the bytes
        // as served, so that a later range continues the same bytes.
        if (transfer.file == nullptr) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");

        if (config_.proxy) {
            curl_easy_setopt(h, CURLOPT_PROXY, config_.proxy->proxy_url.c_str());
            curl_easy_setopt(h, CURLOPT_NOPROXY, config_.proxy->no_proxy.c_str());
        }
        // With CURL_BLOB_NOCOPY, libcurl uses the bundle bytes in place instead of copying them,
        // so the string must outlive the transfer; the client's shared pointer keeps it alive.
        curl_blob blob{};
        if (trust_bundle_ != nullptr) {
            blob =
                curl_blob{const_cast<char*>(trust_bundle_->data()), trust_bundle_->size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
            curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob);
        }

        HeaderList headers;
        // curl_slist_append returns the list's head, which for a non-empty list is the pointer
        // already held. Releasing it first keeps reset from freeing the list it is handed. A
        // failed append leaves the list as it was and drops the header.
        auto add_header = [&](const std::string& line) {
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (grown != nullptr) {
                (void)headers.release();
                headers.reset(grown);
            }
        };
        for (const auto& [name, value] : request_.headers) add_header(name + ": " + value);
        // A resume asks for the rest of the file from resume_from. If-Range makes the server send
        // the whole file with a 200 when the validator no longer matches, and open_file then
        // writes it from the start.
        if (transfer.file != nullptr && transfer.file->resume_from > 0) {
            add_header(fmt::format("Range: bytes={}-", transfer.file->resume_from));
            if (transfer.file->if_range) add_header("If-Range: " + *transfer.file->if_range);
        }
        // libcurl keeps this pointer, so the list lives as a local of run until perform has
        // returned.
        if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

        transfer.read_timeout = config_.read_timeout;
        // The read time-out clock starts just before perform, so connecting counts toward the
        // first wait.
        transfer.last_data = std::chrono::steady_clock::now();
        CURLcode code = curl_easy_perform(h);
        // An exception from a callback outranks every other outcome.
        if (transfer.thrown) std::rethrow_exception(transfer.thrown);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // An empty 2xx body creates its file only now.
        bool opened =
            code != CURLE_OK || transfer.file == nullptr || !is_success(status) || transfer.open_file(status);
        // The file is flushed and closed even when the transfer failed, so the bytes received so
        // far are synced before any error is returned.
        transfer.finish_file();
        // A file that could not be opened or flushed outranks libcurl's result.
        if (!opened || transfer.file_step == FileStep::finish) return tl::unexpected(file_error(transfer));
        transfer.response.status = status;
        char* final_url = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr)
            transfer.response.final_url = final_url;

        // When libcurl failed, the callback flags decide the error first, in this order: too
        // large, file, cancelled, stalled. Only otherwise are libcurl's own message and code used.
        if (code != CURLE_OK) {
            if (transfer.too_large)
                return tl::unexpected(
                    error(HttpErrorKind::too_large,
                          fmt::format("the answer is longer than {} bytes", transfer.max_body)));
            if (!transfer.file_error.empty()) return tl::unexpected(file_error(transfer));
            if (transfer.cancelled)
                return tl::unexpected(error(HttpErrorKind::cancelled, "the transfer was stopped"));
            if (transfer.stalled)
                return tl::unexpected(error(
                    HttpErrorKind::timeout,
                    fmt::format("no data arrived for {} ms (read time-out)", transfer.read_timeout.count())));
            // libcurl's error buffer is more specific than the generic text for the code; trailing
            // newlines are trimmed.
            std::string text =
                message[0] != '\0' ? std::string(message) : std::string(curl_easy_strerror(code));
            while (!text.empty() && text.back() == '\n') text.pop_back();
            HttpErrorKind kind = kind_of(code);
            long redirects = 0;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
            // An invalid URL met only after a redirect is reported as a redirect fault. With
            // https_only, a redirect to http fails as an unsupported protocol and gets a clearer
            // text.
            if (kind == HttpErrorKind::invalid_url && redirects > 0) kind = HttpErrorKind::redirect;
            if (code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0)
                text = "redirected to a location this request may not follow";
            return tl::unexpected(error(kind, text));
        }
        return std::move(transfer.response);
    }

  private:
    HttpError file_error(const Transfer& transfer) const {
        HttpError failed = error(HttpErrorKind::file, transfer.file_error);
        failed.file_step = transfer.file_step;
        return failed;
    }

    HttpError error(HttpErrorKind kind, std::string_view text) const {
        // Example: host "example.org" and text "timed out" give "example.org: timed out", in which
        // any proxy credentials then become "***".
        std::string shown = host_.empty() ? std::string(text) : fmt::format("{}: {}", host_, text);
        return HttpError{kind, host_, mask_credentials(shown, secrets_)};
    }

    const HttpClientConfig& config_;
    const std::string* trust_bundle_;
    const HttpRequest& request_;
    std::vector<std::string> secrets_;
    std::string host_;
};

}  // namespace

// Names are compared case-insensitively in ASCII and the first match wins; only the final answer's
// headers are held.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (ascii_iequals(key, name)) return value;
    return std::nullopt;
}

// The bundle is read once per client and shared; without the test variable, trust_bundle_ stays
// null and libcurl's defaults apply.
HttpClient::HttpClient(HttpClientConfig config) : config_(std::move(config)) {
    ensure_curl_initialized();
    if (auto bundle = extra_trust_bundle())
        trust_bundle_ = std::make_shared<const std::string>(std::move(*bundle));
}

HttpResult<HttpResponse> HttpClient::get(const HttpRequest& request, std::size_t max_body) const {
    Transfer transfer;
    transfer.max_body = max_body;
    return Session(config_, trust_bundle_.get(), request).run(transfer);
}

HttpResult<HttpResponse> HttpClient::download(const HttpRequest& request,
                                              const FileDownload& download) const {
    Transfer transfer;
    transfer.file = &download;
    return Session(config_, trust_bundle_.get(), request).run(transfer);
}

// Returns an empty string for a URL that does not parse or that has no host.
std::string url_host(std::string_view url) {
    ensure_curl_initialized();
    UrlHandle handle(curl_url());
    std::string text(url);
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return {};
    std::string result = host;
    curl_free(host);
    return result;
}

}  // namespace vexa
