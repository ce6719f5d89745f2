/*
 * Keeps a loopback listener whose connections are accepted and then left silent, so a test can
 * make clients hang and count them. The constructor binds, makes a stop pipe and starts serve() on
 * its own thread, which stores each accepted socket in held_ under mutex_ and wakes
 * wait_for_connections. close() writes to the pipe, joins the thread, then drops the sockets and
 * the listener.
 */
#include "silent_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vexa::test_support {

SilentHost::SilentHost() {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    // The port stays 0 from the value-initialised address, so bind takes a free port that
    // getsockname then reports back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_.get(), 128) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    stop_read_ = UniqueFd(ends[0]);
    stop_write_ = UniqueFd(ends[1]);
    thread_ = std::thread([this] { serve(); });
}

SilentHost::~SilentHost() { close(); }

void SilentHost::serve() {
    while (true) {
        pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
        // A failed poll, such as one cut short by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        // The stop pipe is checked first, so a stop wins even when a connection is also waiting.
        if (fds[1].revents != 0) return;
        UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        {
            std::lock_guard lock(mutex_);
            held_.push_back(std::move(client));
            ++count_;
        }
        accepted_.notify_all();
    }
}

bool SilentHost::wait_for_connections(std::size_t count, int seconds) {
    std::unique_lock lock(mutex_);
    return accepted_.wait_for(lock, std::chrono::seconds(seconds), [&] { return count_ >= count; });
}

std::size_t SilentHost::connections() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void SilentHost::close() {
    // Makes a second call, such as the destructor's after an explicit close, do nothing.
    if (!thread_.joinable()) return;
    char byte = 0;
    (void)::write(stop_write_.get(), &byte, 1);
    thread_.join();
    std::lock_guard lock(mutex_);
    held_.clear();
    listener_ = UniqueFd();
}

}  // namespace vexa::test_support
