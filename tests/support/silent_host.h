#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/process/unique_fd.h"

namespace vexa::test_support {

// A host on 127.0.0.1 that accepts every connection and never answers: the
// peer's request hangs until its own time limit. Closing the host (or its
// end) drops every connection, so hung clients fail at once.
class SilentHost {
  public:
    SilentHost();
    ~SilentHost();

    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Waits until at least `count` connections have been accepted; false when
    // that does not happen within `seconds` (the bound only keeps a broken
    // build from hanging the suite).
    bool wait_for_connections(std::size_t count, int seconds = 120);
    std::size_t connections() const;

    // Drops every held connection and stops accepting.
    void close();

  private:
    void serve();

    UniqueFd listener_;
    UniqueFd stop_read_;
    UniqueFd stop_write_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable accepted_;
    std::vector<UniqueFd> held_;
    std::size_t count_ = 0;
    std::thread thread_;
};

}  // namespace vexa::test_support
