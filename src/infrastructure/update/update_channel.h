#pragma once

#include <string>

namespace vexa {

// The built-in update service: an origin only, since the release query adds its own
// path. VEXA_UPDATE_ENDPOINT replaces it.
inline constexpr const char* kBuiltInUpdateEndpoint = "https://updates.vexa-gui.app";

// The update channel from VEXA_UPDATE_CHANNEL, or "stable". Read at every call.
std::string update_channel();

// The update endpoint from VEXA_UPDATE_ENDPOINT or the built-in one, trimmed
// and without trailing slashes. Read at every call.
std::string update_endpoint();

}  // namespace vexa
