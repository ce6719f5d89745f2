#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vexa {

// Places on the user's file systems known not to answer: the mount (or, for
// a path on the root file system, the folder itself) of a path whose work
// was given up on by its caller. A place stays known while any work given up
// on there still runs; the moment the last of it ends, the place answers
// again. Safe from any thread.
class HangingPlaces {
  public:
    struct Place {
        std::string path;
        std::chrono::steady_clock::duration silent_for;  // since the first call given up on there began
    };

    // Held for as long as the work given up on still runs.
    using Mark = std::shared_ptr<void>;

    // The known place that `path` (absolute, in normal form) lies in, if any.
    std::optional<Place> find(const std::string& path) const;

    // Records that work in `place` (place_of a path), whose caller began to
    // wait at `began`, did not answer; the place stays known until the mark,
    // and every other mark of it, is dropped. It is silent since the earliest
    // `began` of its marks.
    Mark mark(const std::string& place, std::chrono::steady_clock::time_point began);

    // The place that a hang of `path` stands for.
    static std::string place_of(const std::string& path);

  private:
    struct Entry {
        std::size_t marks = 0;
        std::chrono::steady_clock::time_point since;
    };
    struct Table {
        std::mutex mutex;
        std::map<std::string, Entry> places;
    };
    // Marks may be dropped after this object: they share the table.
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace vexa
