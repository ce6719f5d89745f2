#pragma once

#include <string>

namespace vexa {

// "503 Service Unavailable"; "<unknown status code>" stands in for the phrase
// of a code that has none.
std::string http_status_text(long status);

}  // namespace vexa
