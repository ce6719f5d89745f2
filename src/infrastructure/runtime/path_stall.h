#pragma once

#include <chrono>
#include <string>

namespace vexa {

// Why work on a user's path gave no value (run_on_path).
struct PathStall {
    std::string place;                                 // the mount (or folder) that does not answer
    bool known = false;                                // refused at once: the place was known not to answer
    std::chrono::steady_clock::duration silent_for{};  // since the first call given up on there began
    // The work never got a thread in time: its share was taken by work on
    // other places, so no place is to blame (`place` is empty).
    bool no_thread = false;
};

// The detail for the user: which path, that it did not answer in time (or
// is on a place known not to answer), and which place; a place is named only
// when work there did not answer.
std::string describe_stall(const std::string& path, const PathStall& stall, std::chrono::milliseconds limit);

}  // namespace vexa
