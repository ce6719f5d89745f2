/*
 * Creates a uniquely named directory under the system's temporary path with mkdtemp, and removes
 * it recursively in the destructor. A moved-from object holds an empty path, so only the last
 * owner removes anything.
 */
#include "infrastructure/fs/private_temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace vexa {

tl::expected<PrivateTempDir, std::string> PrivateTempDir::make(std::string_view prefix) {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) return tl::unexpected(ec.message());
    // mkdtemp makes the directory with mode 0700.
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return tl::unexpected(std::generic_category().message(errno));
    return PrivateTempDir(std::move(pattern));
}

PrivateTempDir::PrivateTempDir(PrivateTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateTempDir::~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Removal errors are swallowed, so the destructor never throws.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace vexa
