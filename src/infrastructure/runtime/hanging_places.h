#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vexa {

// Places on the user's file systems known not to answer: the place of a path
// whose work was given up on by its caller. A place stays known while any
// work given up on there still runs; the moment the last of it ends, the
// place answers again. Safe from any thread.
//
// The place of a path is the mount it leads to, its links followed on the
// mounts that answer at once (follow_links): a link on the root file system
// into a mount leads every path through it to that mount, however it is
// reached. A path that stays on the root file system (or another mount that
// answers at once) is its own place.
class HangingPlaces {
  public:
    struct Place {
        std::string path;
        std::chrono::steady_clock::duration silent_for;  // since the first call given up on there began
    };

    // Where a path leads.
    struct Location {
        std::string place;           // the place a hang of the path stands for
        std::optional<Place> known;  // the known place that the path leads into, if any
    };

    // Held for as long as the work given up on still runs.
    using Mark = std::shared_ptr<void>;

    // The place of `path` (absolute, in normal form) and the known place it
    // leads into. Reads the mount table and looks only at paths on mounts that
    // answer at once, never into a known place: it answers even while the
    // path hangs.
    Location locate(const std::string& path) const;

    // locate(path).known.
    std::optional<Place> find(const std::string& path) const;

    // locate(path).place.
    std::string place_of(const std::string& path) const;

    // Records that work in `place` (place_of a path), whose caller began to
    // wait at `began`, did not answer; the place stays known until the mark,
    // and every other mark of it, is dropped. It is silent since the earliest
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
    };
    std::optional<Place> known_place_of(const std::string& path) const;

    // Marks may be dropped after this object: they share the table.
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace vexa
