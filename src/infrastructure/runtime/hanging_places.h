#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/fs/followed_links.h"
#include "infrastructure/fs/mount_point.h"

namespace vexa {

// Places on the user's file systems known not to answer: the mount (or, when
// every mount along it answered, the path) that work given up on by its
// caller was held by. A place stays known while any work given up on there
// still runs; the moment the last of it ends, the place answers again. Safe
// from any thread.
//
// Where a path leads is itself a look at the file system: locate() follows
// its links, and is called only where a look may wait (on a share, under the
// caller's limit). Before that, a caller can only tell from the path as
// written and the mount table (known_before_looking), which never waits.
class HangingPlaces {
  public:
    struct Place {
        std::string path;
        std::chrono::steady_clock::duration silent_for;  // since the first call given up on there began
    };

    // Where a path leads, and what calls on it wait for.
    struct Location {
        std::string path;                 // where it leads, its links followed as far as they could be
        std::vector<std::string> chain;   // the mounts a look at it passes through, outermost first
        std::vector<std::string> remote;  // those of them that may stop answering (MountTable::remote_in)
        std::string lane;                 // the place whose turns its calls take (PlaceLanes)
        std::optional<Place> known;       // the known place it leads into, if any
        // The walk of its links, when it stopped before a mount that may stop
        // answering (FollowedPath::waits_for, then the lane): it goes on in a
        // turn there (locate_within), for only a call holding that turn may
        // wait on that mount.
        std::optional<FollowedPath> unfinished;
    };

    // Held for as long as the work given up on still runs.
    using Mark = std::shared_ptr<void>;

    HangingPlaces();

    // Where `path` (absolute, in normal form) leads: reads the mount table and
    // follows the path's links on the mounts that answer at once, never into
    // a known place. Looks at the file system: call it only where a look may
    // wait. `looking_at` hears of each component before it is looked at.
    Location locate(const std::string& path,
                    const std::function<void(const std::string&)>& looking_at = {}) const;

    // Goes on with the walk of a location that stopped before a mount
    // (`stopped.unfinished`), for a call that holds a turn on its lane: reads
    // the mount table again and follows the links on that mount too (and on
    // the mounts held by it), never into a known place, up to the next mount
    // held by another place. Looks at that mount: call it only within its
    // turn, on a share, under the caller's limit.
    Location locate_within(const Location& stopped,
                           const std::function<void(const std::string&)>& looking_at = {}) const;

    // The known place that `path` surely leads into, from the path as written
    // (up to its first "..") and the mount table last read; nothing is
    // looked at, so it answers at once whatever hangs.
    std::optional<Place> known_before_looking(const std::string& path) const;

    // The mounts that may stop answering that a look at `path` passes
    // through as written (up to its first ".."), outermost first, from the
    // mount table last read: nothing is looked at.
    std::vector<std::string> remote_before_looking(const std::string& path) const;

    // The place whose turns calls on `path` take, as written: the innermost
    // mount along it that may stop answering, else the path itself. Nothing
    // is looked at.
    std::string place_of(const std::string& path) const;

    // The known place that `location` leads into now: one may have become
    // known since it was located. Nothing is looked at.
    std::optional<Place> known_at(const Location& location) const {
        return known_place_of(location.path, location.chain);
    }

    // known_before_looking(path).
    std::optional<Place> find(const std::string& path) const { return known_before_looking(path); }

    // The place to blame for a call on `path` that did not answer, whose look
    // passes through the mounts `remote` that may stop answering (outermost
    // first): the first of them that did not answer a look of its own
    // (`answered`), or the path itself when every one did. A mount that
    // answers is never blamed.
    static std::string blame(const std::string& path, const std::vector<std::string>& remote,
                             const std::function<bool(const std::string&)>& answered);

    // Records that work held by `place`, whose caller began to wait at
    // `began`, did not answer; the place stays known until the mark, and
    // every other mark of it, is dropped. It is silent since the earliest
    // `began` of its marks.
    Mark mark(const std::string& place, std::chrono::steady_clock::time_point began);

  private:
    struct Entry {
        std::size_t marks = 0;
        std::chrono::steady_clock::time_point since;
    };
    struct Table {
        std::mutex mutex;
        std::map<std::string, Entry> places;
        std::shared_ptr<const MountTable> mounts;  // the one last read
    };
    // The known place that `path`, whose look passes through `chain`, leads into.
    std::optional<Place> known_place_of(const std::string& path, const std::vector<std::string>& chain) const;
    std::shared_ptr<const MountTable> last_mounts() const;
    // The mount table as it is now, which becomes the one last read.
    std::shared_ptr<const MountTable> read_mounts() const;
    // What looks at `part`, on the way of a walk on `mounts`, may be made:
    // none into a known place.
    std::function<bool(const std::string&)> may_look(
        const MountTable& mounts, const std::function<void(const std::string&)>& looking_at) const;
    // The location that `followed` reached on `mounts`.
    Location location_of(const FollowedPath& followed, const MountTable& mounts) const;

    // Marks may be dropped after this object: they share the table.
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace vexa
