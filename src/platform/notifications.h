#pragma once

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

  private:
    struct Turns {
        std::mutex mutex;  // held for the whole of one notification's use of libnotify
        std::once_flag initialised;
    };
    std::shared_ptr<Turns> turns_ = std::make_shared<Turns>();
};

}  // namespace vexa
