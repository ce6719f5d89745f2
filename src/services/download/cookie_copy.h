#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "infrastructure/engine/private_cookie_file.h"
#include "models/app_error.h"

namespace vexa {

class Runtime;

// The private copy of the user's cookie file `source` (a leading "~/" means
// the home folder), made as any look at one of the user's paths is: given up
// after the path limit, and refused at once on a mount known not to answer,
// with `cookies_failed` naming the path. A copy given up on goes on to its end
// on its own, and its private folder goes with its value.
asio::awaitable<Result<PrivateCookieFile>> copy_cookie_file_within(Runtime& runtime, std::string source);

}  // namespace vexa
