#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/process/child_process.h"

namespace vexa::test_support {

// The folder of the test fixtures (small servers and data).
std::filesystem::path fixtures_dir();

// A fixture server (a python3 script that prints its port on the first line
// of stdout) running for the life of the object; killed with its process
// group afterwards. Fails the current test when it does not start.
class LocalServer {
  public:
    LocalServer(const std::string& script, std::vector<std::string> args = {});

    int port() const { return port_; }
    std::string origin(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

  private:
    std::optional<ChildProcess> child_;
    int port_ = 0;
};

}  // namespace vexa::test_support
