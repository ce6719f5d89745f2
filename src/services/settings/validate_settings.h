#pragma once

#include <string_view>

#include "models/app_error.h"
#include "models/settings.h"

namespace vexa {

// Shown at the end of the proxy messages as an address that works.
inline constexpr std::string_view kProxyExample = "http://127.0.0.1:7890";

// The record as it will be stored, or the first rule it breaks: first any
// text that holds a NUL, then the fields' checks in their order: texts trimmed (an optional one that is left
// empty becomes absent), "~/" expanded in the download folder, every choice and range checked. The disk is
// not looked at here.
Result<Settings> normalize_settings(Settings settings);

// A proxy address (trimmed, not empty) that the settings accept: a scheme of
// http, https, socks4, socks4a, socks5 or socks5h, a host, and what libcurl
// can use as a proxy. Fails with invalid_proxy.
Result<void> validate_proxy_url(std::string_view url);

}  // namespace vexa
