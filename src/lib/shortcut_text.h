#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vexa {

// Translates a shortcut written as "Ctrl+Alt+N" (modifier names and one key
// joined by "+") into the accelerator form of the desktop ("<Control><Alt>n").
// Fails with a description when the text does not parse.
tl::expected<std::string, std::string> shortcut_to_accelerator(std::string_view shortcut);

}  // namespace vexa
