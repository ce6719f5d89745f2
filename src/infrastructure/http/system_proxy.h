#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vexa {

// The proxy the system names, as the HTTP client and yt-dlp both use it in
// System mode. `url` may carry a user name and password; show it only through
// strip_url_credentials().
struct SystemProxy {
    std::string url;
    // Hosts that skip the proxy, comma-separated (no_proxy / ignore-hosts).
    std::string no_proxy;

    bool operator==(const SystemProxy&) const = default;
};

// One environment lookup; nothing for an unset variable.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The desktop's proxy settings (GSettings org.gnome.system.proxy), read by the
// platform layer; nothing when the desktop sets none or has no such settings.
using DesktopProxyLookup = std::function<std::optional<SystemProxy>()>;

EnvLookup process_env_lookup();
DesktopProxyLookup desktop_proxy_lookup();

// The first non-blank of HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy,
// HTTP_PROXY, http_proxy ("http://" put in front unless it holds "://"); else
// the desktop's manual proxy; else nothing.
std::optional<SystemProxy> detect_system_proxy(const EnvLookup& env, const DesktopProxyLookup& desktop);

// The same from this process's environment and desktop.
std::optional<SystemProxy> detect_system_proxy();

}  // namespace vexa
