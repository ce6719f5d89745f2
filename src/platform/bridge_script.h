#pragma once

#include <string>
#include <string_view>

namespace vexa {

// The script injected at document start into the top frame of our page. It
// defines `window.__vexa` (invoke, listen) on top of the script message
// handler "vexa"; every message carries `token`, which only this script knows.
std::string bridge_script(std::string_view token);

// A fresh random token for one run of the program.
std::string new_bridge_token();

}  // namespace vexa
