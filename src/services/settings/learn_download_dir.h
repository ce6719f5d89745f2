#pragma once

#include <asio/awaitable.hpp>
#include <chrono>

namespace vexa {

class Runtime;

// Reads the user's download folder from user-dirs.dirs once, on the user's
// folder share, as long as its calls answer (run_on_path with `limit`), and remembers it as the folder the
// settings default to (remember_default_download_dir). A config folder on a
// mount that does not answer leaves ~/Downloads as that folder, and the log
// says why; the read goes on by itself, and nothing waits for it.
asio::awaitable<void> learn_default_download_dir(Runtime& runtime, std::chrono::milliseconds limit);

}  // namespace vexa
