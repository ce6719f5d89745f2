/*
 * Turns the proxy settings into a client route in three steps: resolve_proxy picks direct, manual
 * or system mode from the settings, route_for turns that mode into a ProxyRoute, checking any
 * address with parse_proxy_address, and apply_proxy_to_client stores the route in a client config.
 * System mode calls detect_system_proxy each time a route is built, so a changed environment is
 * seen by the next client built. Every failure text comes from libcurl's URL parser or the scheme
 * check, wrapped in one fixed prefix, so it never repeats the address.
 */
#include "infrastructure/http/proxy.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <memory>

#include "infrastructure/http/curl_global.h"
#include "infrastructure/http/system_proxy.h"
#include "models/text.h"

namespace vexa {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

constexpr std::array<std::string_view, 6> kProxySchemes{"http",    "https",  "socks4",
                                                        "socks4a", "socks5", "socks5h"};

std::string invalid_proxy_text(std::string_view reason) { return fmt::format("代理地址不合法: {}", reason); }

}  // namespace

ResolvedProxy resolve_proxy(const Settings& settings) {
    if (settings.proxy_mode == "none") return ResolvedProxy::direct();
    // A manual mode whose proxy is unset, not valid UTF-8 or blank after trimming falls through to
    // system mode rather than failing.
    if (settings.proxy_mode == "manual" && settings.proxy && is_valid_utf8(*settings.proxy)) {
        std::string url = trim_unicode_space(*settings.proxy);
        if (!url.empty()) return ResolvedProxy::manual(std::move(url));
    }
    return ResolvedProxy::system();
}

tl::expected<std::string, std::string> parse_proxy_address(std::string_view text) {
    ensure_curl_initialized();
    std::string address(text);
    // libcurl's own rule for a proxy without a scheme.
    if (address.find("://") == std::string::npos) address = "http://" + address;
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return tl::unexpected(std::string("out of memory"));
    CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(code)));
    char* scheme = nullptr;
    code = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
    if (code != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(code)));
    std::string scheme_text = scheme;
    curl_free(scheme);
    bool known = false;
    for (std::string_view allowed : kProxySchemes) known = known || scheme_text == allowed;
    if (!known) return tl::unexpected(fmt::format("unsupported proxy scheme \"{}\"", scheme_text));
    char* host = nullptr;
    code = curl_url_get(url.get(), CURLUPART_HOST, &host, 0);
    if (code != CURLUE_OK) return tl::unexpected(std::string(curl_url_strerror(code)));
    bool empty_host = host == nullptr || *host == '\0';
    curl_free(host);
    if (empty_host) return tl::unexpected(std::string(curl_url_strerror(CURLUE_NO_HOST)));
    return address;
}

tl::expected<ProxyRoute, std::string> route_for(const ResolvedProxy& proxy) {
    switch (proxy.kind) {
        case ResolvedProxy::Kind::direct:
            return ProxyRoute{};
        case ResolvedProxy::Kind::manual: {
            auto address = parse_proxy_address(proxy.url);
            if (!address) return tl::unexpected(invalid_proxy_text(address.error()));
            // No exceptions: a manual proxy is used for every host, whatever no_proxy says.
            return ProxyRoute{*address, ""};
        }
        case ResolvedProxy::Kind::system:
            break;
    }
    std::optional<SystemProxy> system = detect_system_proxy();
    // No system proxy yields an empty proxy_url, which the client reads as no proxy at all, not as
    // leave-it-to-the-environment.
    if (!system) return ProxyRoute{};
    auto address = parse_proxy_address(system->url);
    if (!address) return tl::unexpected(invalid_proxy_text(address.error()));
    return ProxyRoute{*address, system->no_proxy};
}

tl::expected<HttpClientConfig, std::string> apply_proxy_to_client(const ResolvedProxy& proxy,
                                                                  HttpClientConfig config) {
    auto route = route_for(proxy);
    if (!route) return tl::unexpected(std::move(route.error()));
    config.proxy = std::move(*route);
    return config;
}

}  // namespace vexa
