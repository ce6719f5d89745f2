#pragma once

#include <string>

namespace vexa {

// Tells the user why the program cannot start: a modal error dialog with
// `reason` (the failed step's text) that returns once it is closed. The
// caller ends the process afterwards.
void show_startup_error(const std::string& reason);

}  // namespace vexa
