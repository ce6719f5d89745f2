#pragma once

namespace vexa {

// Initialises libcurl once for the process; every user of libcurl calls it
// before its first handle.
void ensure_curl_initialized();

}  // namespace vexa
