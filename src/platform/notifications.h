#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace vexa {

// Desktop notifications. Each is shown from a short-lived thread of its own,
// so a slow notification service never holds up the caller, and they do
// nothing when the desktop has no notification service.
//
// libnotify keeps its connection to the service in globals with no lock: two
// notifications shown at once (two downloads that end together) race on it,
// and a connection that fails is freed under the other thread that is using
// it. The threads of one Notifications take turns; the program has one.
class Notifications {
  public:
    void show(std::string summary, std::string body);

    // How many shown notifications have reached the service or given up.
    std::size_t ended() const { return turns_->ended.load(); }

  private:
    struct Turns {
        std::mutex mutex;  // held for the whole of one notification's use of libnotify
        std::once_flag initialised;
        std::atomic<std::size_t> ended{0};
    };
    std::shared_ptr<Turns> turns_ = std::make_shared<Turns>();
};

}  // namespace vexa
