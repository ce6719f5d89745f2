/*
 * Runs curl_global_init once per process, safely across threads through std::call_once.
 */
#include "infrastructure/http/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace vexa {

void ensure_curl_initialized() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace vexa
