#include "infrastructure/runtime/hanging_places.h"

#include <filesystem>

#include "infrastructure/fs/mount_point.h"

namespace vexa {
namespace {

// Places and paths are compared in normal form, without a trailing "/".
std::string normal(const std::string& path) {
    std::string text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string HangingPlaces::place_of(const std::string& given) {
    const std::string path = normal(given);
    // A hang on the root file system is far more likely a link into a mount
    // that the table does not show under this path: only the folder itself
    // is held to be hanging, never everything.
    std::string mount = mount_point_of(path);
    return mount == "/" ? path : mount;
}

std::optional<HangingPlaces::Place> HangingPlaces::find(const std::string& given) const {
    const std::string path = normal(given);
    std::lock_guard lock(table_->mutex);
    for (const auto& [place, entry] : table_->places)
        if (path_is_under(path, place)) return Place{place, std::chrono::steady_clock::now() - entry.since};
    return std::nullopt;
}

HangingPlaces::Mark HangingPlaces::mark(const std::string& place,
                                        std::chrono::steady_clock::time_point began) {
    {
        std::lock_guard lock(table_->mutex);
        Entry& entry = table_->places[place];
        if (entry.marks++ == 0 || began < entry.since) entry.since = began;
    }
    // The mark is a token whose end removes its count.
    auto release = [table = table_, place](void*) {
        std::lock_guard lock(table->mutex);
        auto found = table->places.find(place);
        if (found != table->places.end() && --found->second.marks == 0) table->places.erase(found);
    };
    return Mark(static_cast<void*>(nullptr), release);
}

}  // namespace vexa
