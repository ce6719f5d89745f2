#pragma once

#include <string>

namespace vexa {

// The built-in update service, a build setting: an HTTPS origin only, since the
// release query adds its own path. Our builds leave it empty: we run no update
// service, and a made-up domain could be registered by anyone, who would then
// serve installers together with their digests. VEXA_UPDATE_ENDPOINT replaces it.
#ifndef VEXA_BUILTIN_UPDATE_ENDPOINT
#define VEXA_BUILTIN_UPDATE_ENDPOINT ""
#endif
inline constexpr const char* kBuiltInUpdateEndpoint = VEXA_BUILTIN_UPDATE_ENDPOINT;

// The update channel from VEXA_UPDATE_CHANNEL, or "stable". Read at every call.
std::string update_channel();

// The update endpoint from VEXA_UPDATE_ENDPOINT or the built-in one, trimmed
// and without trailing slashes. Read at every call.
std::string update_endpoint();

}  // namespace vexa
