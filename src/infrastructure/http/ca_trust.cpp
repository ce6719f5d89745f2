/*
 * Builds a certificate bundle for tests: when the environment variable is set, libcurl's default
 * CA file is read and the named file is appended to it.
 */
#include "infrastructure/http/ca_trust.h"

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace vexa {
namespace {

// A file that cannot be opened yields an empty string, not an error.
std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where this libcurl looks for the system's certificates by default.
std::string default_ca_file() {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    char* path = nullptr;
    if (handle && curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr)
        return path;
    return "/etc/ssl/certs/ca-certificates.crt";
}

}  // namespace

std::optional<std::string> extra_trust_bundle() {
    const char* extra = std::getenv("VEXA_TEST_CA_FILE");
    if (extra == nullptr || *extra == '\0') return std::nullopt;
    std::string bundle = read_text(default_ca_file().c_str());
    // The newline keeps the system bundle's last certificate from running into the first one of
    // the extra file.
    if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
    bundle += read_text(extra);
    return bundle;
}

}  // namespace vexa
