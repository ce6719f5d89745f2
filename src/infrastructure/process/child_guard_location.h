#pragma once

#include <filesystem>
#include <optional>

namespace vexa {

// The file name of the guard that ties a child's process group to this
// program's life; it is installed beside the program.
inline constexpr const char* kChildGuardName = "vexa-child-guard";

// The guard beside the running program, when it is there and executable.
std::optional<std::filesystem::path> find_child_guard();

}  // namespace vexa
