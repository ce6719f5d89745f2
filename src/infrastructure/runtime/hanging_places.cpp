/*
 * Keeps the places known not to answer, each with a count of marks and the earliest time its marks
 * began, beside the mount table last read; both sit in one shared Table under one mutex. locate
 * and locate_within read the mount table afresh, then follow the path's links through a filter
 * that refuses any component in a known place, and location_of turns the walk into a Location. The
 * before_looking methods and place_of use only the last table and the lexical prefix, so they
 * never touch the file system. mark adds a count that the returned token takes away when dropped.
 */
#include "infrastructure/runtime/hanging_places.h"

#include <algorithm>

#include "infrastructure/fs/followed_links.h"

namespace vexa {
namespace {

// The place whose turns calls on `path` take: the innermost of the mounts
// that may stop answering on its way, else the path itself.
std::string lane_of(const std::string& path, const std::vector<std::string>& remote) {
    // With remote {"/mnt", "/mnt/share"} the lane is "/mnt/share"; with none it is the path
    // itself.
    return remote.empty() ? path : remote.back();
}

}  // namespace

HangingPlaces::HangingPlaces() {
    // Read at start, from the kernel's memory: it never waits on a mount.
    table_->mounts = std::make_shared<const MountTable>(MountTable::of_this_process());
}

std::shared_ptr<const MountTable> HangingPlaces::last_mounts() const {
    std::lock_guard lock(table_->mutex);
    return table_->mounts;
}

std::optional<HangingPlaces::Place> HangingPlaces::known_place_of(
    const std::string& path, const std::vector<std::string>& chain) const {
    std::lock_guard lock(table_->mutex);
    // A path matches a known place it lies under, or a known mount its look passes through; the
    // first match in key order wins.
    for (const auto& [place, entry] : table_->places)
        if (path_is_under(path, place) || std::find(chain.begin(), chain.end(), place) != chain.end())
            return Place{place, std::chrono::steady_clock::now() - entry.since};
    return std::nullopt;
}

std::shared_ptr<const MountTable> HangingPlaces::read_mounts() const {
    // The table is read before locking, so the lock only guards the pointer swap.
    auto mounts = std::make_shared<const MountTable>(MountTable::of_this_process());
    std::lock_guard lock(table_->mutex);
    table_->mounts = mounts;
    return mounts;
}

std::function<bool(const std::string&)> HangingPlaces::may_look(
    const MountTable& mounts, const std::function<void(const std::string&)>& looking_at) const {
    // Captures `mounts` and `looking_at` by reference, so it is valid only while both live, as
    // when passed straight to a walk.
    return [this, &mounts, &looking_at](const std::string& part) {
        // A refused component returns before `looking_at` hears of it.
        if (known_place_of(part, mounts.chain_of(part))) return false;
        if (looking_at) looking_at(part);
        return true;
    };
}

HangingPlaces::Location HangingPlaces::location_of(const FollowedPath& followed,
                                                   const MountTable& mounts) const {
    Location location;
    location.path = followed.path();
    // Beyond a ".." left unwalked the path may lead anywhere; what is sure is
    // the way to where the walk stopped.
    const std::string& sure = followed.climbs_unwalked() ? followed.reached : location.path;
    location.chain = mounts.chain_of(sure);
    location.remote = mounts.remote_in(location.chain);
    location.lane = lane_of(location.path, location.remote);
    location.known = known_place_of(sure, location.chain);
    // A walk that stopped before a mount takes that mount's turns, not the lane worked out above.
    if (!followed.waits_for.empty()) {
        // Its calls take turns on the mount the walk waits for, where it goes on.
        location.lane = followed.waits_for;
        location.unfinished = followed;
    }
    return location;
}

HangingPlaces::Location HangingPlaces::locate(
    const std::string& given, const std::function<void(const std::string&)>& looking_at) const {
    const auto mounts = read_mounts();
    return location_of(follow_links(given, *mounts, may_look(*mounts, looking_at)), *mounts);
}

HangingPlaces::Location HangingPlaces::locate_within(
    const Location& stopped, const std::function<void(const std::string&)>& looking_at) const {
    // A finished walk comes back unchanged, without reading the mount table again.
    if (!stopped.unfinished) return stopped;
    const auto mounts = read_mounts();
    return location_of(follow_links_within(*stopped.unfinished, *mounts, may_look(*mounts, looking_at)),
                       *mounts);
}

std::vector<std::string> HangingPlaces::remote_before_looking(const std::string& path) const {
    auto mounts = last_mounts();
    return mounts->remote_in(mounts->chain_of(lexical_prefix(path)));
}

std::optional<HangingPlaces::Place> HangingPlaces::known_before_looking(const std::string& path) const {
    const std::string prefix = lexical_prefix(path);
    return known_place_of(prefix, last_mounts()->chain_of(prefix));
}

std::string HangingPlaces::place_of(const std::string& path) const {
    const std::string prefix = lexical_prefix(path);
    return lane_of(prefix, remote_before_looking(prefix));
}

std::string HangingPlaces::blame(const std::string& path, const std::vector<std::string>& remote,
                                 const std::function<bool(const std::string&)>& answered) {
    // Mounts are outermost first, so an unanswering outer mount is blamed before any inside it.
    for (const auto& mount : remote)
        if (!answered(mount)) return mount;
    return path;
}

HangingPlaces::Mark HangingPlaces::mark(const std::string& place,
                                        std::chrono::steady_clock::time_point began) {
    {
        std::lock_guard lock(table_->mutex);
        Entry& entry = table_->places[place];
        // Marks that begin at 10, then 5, then 20 leave `since` at 5, the earliest.
        if (entry.marks++ == 0 || began < entry.since) entry.since = began;
    }
    // The mark is a token whose end removes its count.
    auto release = [table = table_, place](void*) {
        // The deleter holds the shared table, so a mark dropped after this object still finds it.
        std::lock_guard lock(table->mutex);
        auto found = table->places.find(place);
        // When the count reaches zero the entry goes, and the place answers again.
        if (found != table->places.end() && --found->second.marks == 0) table->places.erase(found);
    };
    // A null pointer with a deleter: the deleter still runs once, when the last copy of the token
    // is dropped.
    return Mark(static_cast<void*>(nullptr), release);
}

}  // namespace vexa
