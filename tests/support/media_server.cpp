/*
 * Starts the media fixture server and reads its port, looks programs up in PATH, and holds a
 * loopback port that nothing listens on. Unlike LocalServer, which reports to the running test,
 * each setup failure here throws.
 */
#include "media_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "infrastructure/process/line_reader.h"

namespace vexa::test_support {
namespace {

ChildProcess start_server() {
    ProcessLaunch launch;
    launch.program = "/usr/bin/python3";
    launch.args = {VEXA_MEDIA_SERVER_SCRIPT, "--media-dir", VEXA_TEST_MEDIA_DIR};
    launch.stderr_mode = OutputMode::discard;
    auto child = spawn_process(launch);
    if (!child) throw std::runtime_error("media server did not start: " + child.error().message);
    return std::move(*child);
}

}  // namespace

MediaServer::MediaServer() : child_(start_server()) {
    // The first line is the port, written once the media exists and the
    // socket listens. Later output is not read; the server writes none.
    LineReader reader(child_.take_stdout());
    auto line = reader.next_line();
    // Both checks guard the double dereference below; std::stoi throws on a line that does not
    // begin with a number.
    if (!line || !*line) throw std::runtime_error("media server ended before naming its port");
    port_ = std::stoi(**line);
}

std::string MediaServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::filesystem::path program_in_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    // Tries each colon-separated entry in order and returns the first executable; empty or
    // relative entries give a relative candidate and are skipped. With PATH "/usr/bin:/bin" and
    // "ls", /usr/bin/ls is tried before /bin/ls.
    while (!dirs.empty()) {
        auto colon = dirs.find(':');
        std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / name;
        if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    throw std::runtime_error("not in PATH: " + std::string(name));
}

RefusingPort::RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (!socket_) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // sin_port stays 0, so bind lets the kernel pick a free port and getsockname reads it back.
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("bind");
    port_ = ntohs(address.sin_port);
}

}  // namespace vexa::test_support
