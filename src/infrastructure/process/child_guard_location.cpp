#include "infrastructure/process/child_guard_location.h"

#include <unistd.h>

#include <system_error>

namespace vexa {

std::optional<std::filesystem::path> find_child_guard() {
    std::error_code error;
    // After a self-update replaced the program the link ends in " (deleted)";
    // its folder is still the install folder.
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    auto guard = self.parent_path() / kChildGuardName;
    if (!std::filesystem::is_regular_file(guard, error) || ::access(guard.c_str(), X_OK) != 0)
        return std::nullopt;
    return guard;
}

}  // namespace vexa
