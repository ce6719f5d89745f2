#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "infrastructure/process/child_process.h"
#include "temp_dir.h"

namespace vexa::test_support {

// The fake release host of tests/fixtures/release_server.py for one test:
// an HTTPS listener with a certificate made at start (trusted through
// ca_file()) and a plain HTTP listener, both on 127.0.0.1 and both answering
// from the routes set here. Stopped when the object goes. Throws when the
// server cannot be started.
class ReleaseServer {
  public:
    struct Request {
        std::string listener;  // "https" or "http"
        std::string path;
    };

    ReleaseServer();

    std::string https(std::string_view path = "") const;
    std::string http(std::string_view path = "") const;
    std::string ca_file() const { return ca_file_; }

    // Replaces the route table (see the script for its form).
    void set_routes(const nlohmann::json& routes) const;
    // Every request received so far, in order.
    std::vector<Request> requests() const;
    std::vector<std::string> paths_requested(std::string_view listener = "https") const;
    // Forgets the requests received so far.
    void clear_requests() const;

  private:
    TempDir dir_;
    ChildProcess child_;
    int https_port_ = 0;
    int http_port_ = 0;
    std::string ca_file_;
};

// One server for the whole test program (starting Python is slow on a busy
// machine), handed out with no routes and an empty request log.
ReleaseServer& fresh_release_server();

}  // namespace vexa::test_support
