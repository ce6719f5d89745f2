/*
 * Reads the update channel and endpoint from the environment at each call, falling back to
 * "stable" and to the built-in endpoint.
 */
#include "infrastructure/update/update_channel.h"

#include <cstdlib>

#include "models/text.h"

namespace vexa {

std::string update_channel() {
    const char* raw = std::getenv("VEXA_UPDATE_CHANNEL");
    // An unset or ill-formed value counts as empty. The value is trimmed and lower-cased, so "
    // Beta " becomes "beta", while "beta/1" falls back to "stable".
    std::string value = raw != nullptr && is_valid_utf8(raw) ? trim_unicode_space(raw) : std::string{};
    value = ascii_lower(value);
    if (value.empty()) return "stable";
    for (char c : value) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!allowed) return "stable";
    }
    return value;
}

std::string update_endpoint() {
    const char* raw = std::getenv("VEXA_UPDATE_ENDPOINT");
    std::string value =
        raw != nullptr && is_valid_utf8(raw) ? std::string(raw) : std::string(kBuiltInUpdateEndpoint);
    value = trim_unicode_space(value);
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
}

}  // namespace vexa
