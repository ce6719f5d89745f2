/*
 * Hides proxy credentials in URLs and in free text. mask_credentials scans the text for each
 * "://", writes "***" over the user part before the last '@' of the authority, and then replaces
 * the given secrets. strip_url_credentials and url_secrets parse the URL with libcurl's URL API.
 * When the URL does not parse, they fall back to masking the text or to returning nothing.
 */
#include "infrastructure/http/credentials.h"

#include <curl/curl.h>

#include <memory>

namespace vexa {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// These characters end an authority inside free text, including the quotes and brackets that often
// surround a URL in messages.
bool ends_authority(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' ||
           c == '"' || c == '<' || c == '>' || c == '`';
}

// The search resumes after the inserted text, so a replacement that contains the secret cannot
// loop.
void replace_all(std::string& text, const std::string& secret, std::string_view by) {
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + by.size()))
        text.replace(at, secret.size(), by);
}

// Returns empty when the part is missing or cannot be read; the libcurl string is freed by
// CurlText after it is copied.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
    CurlText owned(raw);
    return owned.get();
}

}  // namespace

std::string mask_credentials(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t scheme_end = text.find("://", pos);
        if (scheme_end == std::string_view::npos) break;
        std::size_t authority = scheme_end + 3;
        std::size_t end = authority;
        while (end < text.size() && !ends_authority(text[end])) ++end;
        std::size_t at = text.substr(authority, end - authority).rfind('@');
        out.append(text.substr(pos, authority - pos));
        if (at != std::string_view::npos) {
            out.append("***");
            pos = authority + at;  // keeps the "@host…"
        } else {
            pos = authority;
        }
    }
    out.append(text.substr(pos));
    for (const std::string& secret : secrets)
        if (secret.size() >= 4) replace_all(out, secret, "***");
    return out;
}

std::string strip_url_credentials(std::string_view url) {
    UrlHandle handle(curl_url());
    std::string text(url);
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return mask_credentials(url);
    // Setting a part to null removes it from the parsed URL.
    curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
    std::string stripped = url_part(handle.get(), CURLUPART_URL, 0);
    // When libcurl cannot rebuild the URL, masking the original text still hides the credentials.
    if (stripped.empty()) return mask_credentials(url);
    // libcurl adds a "/" path to a bare origin; keep the text as it was written.
    if (!stripped.empty() && stripped.back() == '/' && !url.empty() && url.back() != '/') stripped.pop_back();
    return stripped;
}

std::vector<std::string> url_secrets(std::string_view url) {
    std::vector<std::string> secrets;
    UrlHandle handle(curl_url());
    std::string text(url);
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return secrets;
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
        // The raw and the percent-decoded forms are both collected, since texts may quote either
        // one.
        for (unsigned flags : {0u, unsigned(CURLU_URLDECODE)}) {
            std::string value = url_part(handle.get(), part, flags);
            if (!value.empty()) secrets.push_back(std::move(value));
        }
    }
    return secrets;
}

}  // namespace vexa
