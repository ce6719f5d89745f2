#include "infrastructure/runtime/hanging_places.h"

#include "infrastructure/fs/followed_links.h"
#include "infrastructure/fs/mount_point.h"

namespace vexa {

std::optional<HangingPlaces::Place> HangingPlaces::known_place_of(const std::string& path) const {
    std::lock_guard lock(table_->mutex);
    for (const auto& [place, entry] : table_->places)
        if (path_is_under(path, place)) return Place{place, std::chrono::steady_clock::now() - entry.since};
    return std::nullopt;
}

HangingPlaces::Location HangingPlaces::locate(const std::string& given) const {
    const MountTable mounts = MountTable::of_this_process();
    const std::string path =
        follow_links(given, mounts, [this](const std::string& part) { return !known_place_of(part); });
    // A path that stays on a mount that answers at once hangs only where that
    // mount does not know of it (a mount of another namespace): only its
    // folder is held to be hanging, never everything there.
    const std::string mount = mounts.mount_point_of(path);
    return Location{mounts.answers_at_once(mount) ? path : mount, known_place_of(path)};
}

std::optional<HangingPlaces::Place> HangingPlaces::find(const std::string& path) const {
    return locate(path).known;
}

std::string HangingPlaces::place_of(const std::string& path) const { return locate(path).place; }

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
