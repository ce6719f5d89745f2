#pragma once

#include <optional>

#include "infrastructure/http/system_proxy.h"

namespace vexa {

// The desktop's manual proxy (GSettings org.gnome.system.proxy with mode
// "manual"): the https entry, else the http entry, else the socks entry as
// socks5://, with the http entry's credentials when it uses authentication,
// and ignore-hosts as the hosts that skip it. Nothing when the schema is not
// installed, the mode is not "manual" or no entry has a host. Implemented by
// the platform layer (GIO); safe on any thread.
std::optional<SystemProxy> read_desktop_proxy_settings();

}  // namespace vexa
