#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// `url` without a user name or password ("http://u:p@host:1" gives
// "http://host:1"). A text that does not parse is masked as text.
std::string strip_url_credentials(std::string_view url);

// `text` with every "scheme://user:password@" written as "scheme://***@", and
// every occurrence of `secrets` (four bytes or longer) written as "***".
// Used on every text that may quote a proxy address: libcurl's own error
// texts included.
std::string mask_credentials(std::string_view text, const std::vector<std::string>& secrets = {});

// The user name and password of a URL as they may appear in texts: as
// written, and percent-decoded.
std::vector<std::string> url_secrets(std::string_view url);

}  // namespace vexa
