/*
 * Finds the system proxy by reading the proxy environment variables through an injectable lookup
 * and, only when none of them is usable, asking the desktop lookup. Both lookups are passed in so
 * the search can run against made-up values; the no-argument overload binds them to this process.
 * The first usable variable wins, and its no_proxy list comes only from the environment.
 */
#include "infrastructure/http/system_proxy.h"

#include <array>
#include <cstdlib>

#include "infrastructure/http/desktop_proxy_settings.h"
#include "models/text.h"

namespace vexa {
namespace {

std::optional<std::string> usable(const EnvLookup& env, const char* name) {
    std::optional<std::string> value = env(name);
    // Unset, ill-formed UTF-8 and all-blank values count as absent, so the search moves on to the
    // next name.
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    std::string trimmed = trim_unicode_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

EnvLookup process_env_lookup() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

DesktopProxyLookup desktop_proxy_lookup() {
    return [] { return read_desktop_proxy_settings(); };
}

std::optional<SystemProxy> detect_system_proxy(const EnvLookup& env, const DesktopProxyLookup& desktop) {
    static constexpr std::array<const char*, 6> kProxyVariables{"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                                                "all_proxy",   "HTTP_PROXY",  "http_proxy"};
    for (const char* name : kProxyVariables) {
        std::optional<std::string> value = usable(env, name);
        if (!value) continue;
        SystemProxy proxy;
        proxy.url = value->find("://") != std::string::npos ? *value : "http://" + *value;
        // The exceptions that go with the environment's proxy.
        for (const char* exceptions : {"no_proxy", "NO_PROXY"}) {
            if (auto list = usable(env, exceptions)) {
                proxy.no_proxy = *list;
                break;
            }
        }
        return proxy;
    }
    // An empty desktop lookup function counts as no desktop proxy.
    return desktop ? desktop() : std::nullopt;
}

std::optional<SystemProxy> detect_system_proxy() {
    return detect_system_proxy(process_env_lookup(), desktop_proxy_lookup());
}

}  // namespace vexa
