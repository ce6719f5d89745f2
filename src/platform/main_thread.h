#pragma once

#include <functional>

namespace vexa {

// Runs `work` on the GTK main thread: at once when called there, otherwise
// from the main loop. Nothing leaks when the loop never runs it.
void run_on_main(std::function<void()> work);

}  // namespace vexa
