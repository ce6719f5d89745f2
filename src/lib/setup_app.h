#pragma once

#include <chrono>
#include <string>
#include <tl/expected.hpp>

namespace vexa {

class AppHandle;

// How long a start waits for an instance that is ending to let go of the
// data directory.
inline constexpr std::chrono::milliseconds kInstanceWait{8000};

// Makes the application data directory and takes this process's hold of it,
// waiting up to kInstanceWait for an instance that is still ending. Comes
// before any window: a start that cannot hold the directory shows no window
// at all. An error (its display text) is fatal.
tl::expected<void, std::string> claim_instance(AppHandle& app);

// The setup hook: runs once on the main thread when the event loop is ready,
// before the page can call any command. An error (its display text) is fatal.
tl::expected<void, std::string> setup_app(AppHandle& app);

}  // namespace vexa
