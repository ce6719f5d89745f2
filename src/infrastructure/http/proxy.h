#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "infrastructure/http/http_client.h"
#include "models/settings.h"

namespace vexa {

// How the program reaches the network, from `proxyMode` and `proxy`.
struct ResolvedProxy {
    enum class Kind { direct, system, manual };

    Kind kind = Kind::system;
    std::string url;  // manual only: the trimmed proxy address

    static ResolvedProxy direct() { return {Kind::direct, {}}; }
    static ResolvedProxy system() { return {Kind::system, {}}; }
    static ResolvedProxy manual(std::string url) { return {Kind::manual, std::move(url)}; }

    bool operator==(const ResolvedProxy&) const = default;
};

// "none" → direct; "manual" with a non-blank proxy → manual with it trimmed;
// everything else → system. The mode is compared byte for byte.
ResolvedProxy resolve_proxy(const Settings& settings);

// The proxy address that libcurl would use for `text`: a text without a scheme
// is read as "http://…". Fails with libcurl's description of what is wrong
// (never quoting the address). Accepts only http, https, socks4, socks4a,
// socks5 and socks5h, with a host.
tl::expected<std::string, std::string> parse_proxy_address(std::string_view text);

// The route a client takes for `proxy`. System mode takes the proxy that the
// system names (detect_system_proxy) for every request, and no proxy when it
// names none, so that the HTTP client and yt-dlp go the same way. Fails with
// "代理地址不合法: {}" when a manual address cannot be used.
tl::expected<ProxyRoute, std::string> route_for(const ResolvedProxy& proxy);

// `config` with the proxy applied: direct uses no proxy (the environment is
// not consulted), manual sends every request through the one address (and
// no_proxy cannot bypass it), system as route_for() says. The error text
// never holds the proxy's user name or password.
tl::expected<HttpClientConfig, std::string> apply_proxy_to_client(const ResolvedProxy& proxy,
                                                                  HttpClientConfig config);

}  // namespace vexa
