/*
 * Keeps one process-wide tools directory: the first call to set_tools_dir stores it, later calls
 * do nothing, and tools_dir reads it without a lock.
 */
#include "infrastructure/tools/tools_dir.h"

#include <atomic>
#include <mutex>

namespace vexa {
namespace {

std::once_flag written;
std::atomic<bool> ready{false};
std::filesystem::path value;  // immutable once `ready` is set

}  // namespace

void set_tools_dir(std::filesystem::path path) {
    std::call_once(written, [&] {
        value = std::move(path);
        // The release store pairs with the acquire load in tools_dir, so a reader that sees
        // `ready` also sees the finished path.
        ready.store(true, std::memory_order_release);
    });
}

std::optional<std::filesystem::path> tools_dir() {
    if (!ready.load(std::memory_order_acquire)) return std::nullopt;
    return value;
}

}  // namespace vexa
