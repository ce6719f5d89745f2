#pragma once

#include <string>
#include <string_view>

namespace vexa {

// The standard reason phrase of an HTTP status, "<unknown status code>" for
// one without.
std::string_view http_reason_phrase(long status);

// "503 Service Unavailable": the status and its reason phrase.
std::string http_status_text(long status);

}  // namespace vexa
