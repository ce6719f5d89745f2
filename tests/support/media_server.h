#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "infrastructure/process/child_process.h"
#include "infrastructure/process/unique_fd.h"

namespace vexa::test_support {

// The local media site of tests/fixtures/media_server.py, started for one
// test and stopped (process group killed and reaped) when the object goes.
// The generated media is kept in the build tree and reused by later runs.
// Throws when the server cannot be started.
class MediaServer {
  public:
    MediaServer();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path` (which starts with "/").
    std::string url(std::string_view path) const;

  private:
    ChildProcess child_;
    int port_ = 0;
};

// The first executable `name` in PATH, as an absolute path (children start
// only from absolute paths). Throws when there is none.
std::filesystem::path program_in_path(std::string_view name);

// A port on 127.0.0.1 that refuses every connection for as long as this
// object lives: bound and never listening, so that nothing else running on
// the machine can take it meanwhile. Throws when no port can be bound.
class RefusingPort {
  public:
    RefusingPort();

    int port() const { return port_; }

  private:
    UniqueFd socket_;
    int port_ = 0;
};

}  // namespace vexa::test_support
