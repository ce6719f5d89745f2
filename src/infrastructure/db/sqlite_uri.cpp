#include "infrastructure/db/sqlite_uri.h"

namespace vexa {
namespace {

bool is_unreserved(unsigned char c) {
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return ascii_alnum || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string sqlite_file_uri(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    if (absolute.empty()) absolute = path;

    constexpr char kHex[] = "0123456789ABCDEF";
    // An absolute path gets an empty authority ("file:///..."); a path that
    // could not be made absolute stays relative ("file:...").
    std::string uri = absolute.native().starts_with('/') ? "file://" : "file:";
    for (unsigned char c : absolute.native()) {
        if (is_unreserved(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        }
    }
    return uri;
}

}  // namespace vexa
