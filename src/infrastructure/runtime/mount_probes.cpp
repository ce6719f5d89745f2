#include "infrastructure/runtime/mount_probes.h"

#include <sys/statfs.h>

namespace vexa {

std::shared_ptr<const MountProbes::Probe> MountProbes::probe(const std::string& point,
                                                             std::chrono::milliseconds fresh_for) {
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<Probe> probe;
    {
        std::lock_guard lock(mutex_);
        auto& last = last_[point];
        // A look that has not ended stays the one to go by: its mount has not
        // answered since it began.
        if (last && (!last->ended || now - last->began < fresh_for)) return last;
        last = std::make_shared<Probe>();
        last->began = now;
        probe = last;
    }
    share_.post([probe, point] {
        struct statfs figures {};
        (void)::statfs(point.c_str(), &figures);
        probe->ended = true;
    });
    return probe;
}

}  // namespace vexa
