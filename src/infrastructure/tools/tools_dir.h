#pragma once

#include <filesystem>
#include <optional>

namespace vexa {

// The directory where the program keeps the tools it installs (`bin` under
// the application data directory). Written once at start-up; a later write is
// ignored and the first value kept. Safe to call from any thread.
void set_tools_dir(std::filesystem::path path);

// Absent until set_tools_dir() has run.
std::optional<std::filesystem::path> tools_dir();

}  // namespace vexa
