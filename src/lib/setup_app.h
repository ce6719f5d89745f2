#pragma once

#include <string>
#include <tl/expected.hpp>

namespace vexa {

class AppHandle;

// The setup hook: runs once on the main thread when the event loop is ready,
// before the page can call any command. An error (its display text) is fatal.
tl::expected<void, std::string> setup_app(AppHandle& app);

}  // namespace vexa
