/*
 * Starts a python3 fixture script and takes its port from the first line of its stdout; failures
 * go to the running test through ADD_FAILURE instead of throwing, leaving port 0.
 */
#include "local_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace vexa::test_support {

std::filesystem::path fixtures_dir() { return VEXA_FIXTURES_DIR; }

LocalServer::LocalServer(const std::string& script, std::vector<std::string> args) {
    ProcessLaunch launch;
    launch.program = "/usr/bin/python3";
    launch.args.push_back((fixtures_dir() / script).string());
    for (auto& arg : args) launch.args.push_back(std::move(arg));
    launch.stderr_mode = OutputMode::discard;
    auto child = spawn_process(launch);
    if (!child) {
        ADD_FAILURE() << "cannot start " << script << ": " << child.error().detail.value_or("");
        return;
    }
    child_.emplace(std::move(*child));
    std::string line;
    pollfd ready{child_->stdout_pipe().get(), POLLIN, 0};
    // Reads 64-byte chunks until a newline arrives; ten quiet seconds, end of output or a read
    // error stop early, and std::stoi keeps the leading digits ("8123\n" gives 8123).
    while (line.find('\n') == std::string::npos) {
        if (::poll(&ready, 1, 10'000) <= 0) break;
        char buffer[64];
        ssize_t n = ::read(ready.fd, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, size_t(n));
    }
    try {
        port_ = std::stoi(line);
    } catch (...) {
        ADD_FAILURE() << script << " printed no port: " << line;
    }
}

}  // namespace vexa::test_support
