#pragma once

#include <string>

#include "models/app_error.h"

namespace vexa {

// Shows `path` in the desktop's file manager: a file selected in its folder
// (org.freedesktop.FileManager1, else its folder opened), a folder opened.
// The file itself is never opened. Main thread.
Result<void> reveal_with_file_manager(const std::string& path);

}  // namespace vexa
