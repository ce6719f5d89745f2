/*
 * Keeps, for each place, a count of running calls and a queue of waiting starts, all under one
 * mutex. enter either runs a start or queues it. leave either hands the turn to the next waiting
 * start or drops the lane once it is idle.
 */
#include "infrastructure/runtime/place_lanes.h"

#include <utility>

namespace vexa {

void PlaceLanes::enter(const std::string& place, Start start) {
    {
        std::lock_guard lock(mutex_);
        Lane& lane = lanes_[place];
        if (lane.running >= per_place_) {
            lane.waiting.push_back(std::move(start));
            return;
        }
        ++lane.running;
    }
    // start runs outside the lock because it may itself call enter or leave, which would block on
    // the non-recursive mutex.
    start();
}

void PlaceLanes::leave(const std::string& place) {
    Start next;
    {
        std::lock_guard lock(mutex_);
        auto found = lanes_.find(place);
        // leave on a place that has no lane does nothing.
        if (found == lanes_.end()) return;
        Lane& lane = found->second;
        if (lane.waiting.empty()) {
            // An idle lane is erased so places no longer used leave no entry, and running then
            // reads 0.
            if (--lane.running == 0) lanes_.erase(found);
            return;
        }
        // The ended call's turn passes to the next: the count stays.
        next = std::move(lane.waiting.front());
        lane.waiting.pop_front();
    }
    next();
}

std::size_t PlaceLanes::running(const std::string& place) const {
    std::lock_guard lock(mutex_);
    auto found = lanes_.find(place);
    return found == lanes_.end() ? 0 : found->second.running;
}

}  // namespace vexa
