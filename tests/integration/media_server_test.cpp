/*
 * Checks the MediaServer test helper from outside, over raw loopback sockets instead of an HTTP
 * client. Each request goes through http_exchange, which connects, writes the whole request and
 * reads until the server closes. The test covers byte ranges (explicit and suffix), forced status
 * codes under /status/, and a page whose JSON-LD links back to the server's own clip URL. It also
 * checks that a RefusingPort gives an empty answer.
 */
#include "support/media_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexa {
namespace {

using test_support::MediaServer;

// One HTTP/1.0-style exchange: the whole answer, headers and body.
std::string http_exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection returns an empty string rather than failing, which the RefusingPort
    // check at the end relies on.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return {};
    }
    (void)!::write(fd, request.data(), request.size());
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

// Sends Connection: close so the server ends the stream and the read loop in http_exchange stops
// at end of file; any extra headers must carry their own trailing CRLF.
std::string get(int port, const std::string& path, const std::string& extra = "") {
    return http_exchange(
        port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n");
}

TEST(MediaServer, ServesRangesStatusesAndPages) {
    MediaServer server;
    EXPECT_GT(server.port(), 0);

    auto range = get(server.port(), "/clip.mp4", "Range: bytes=4-11\r\n");
    EXPECT_EQ(range.rfind("HTTP/1.1 206", 0), 0u) << range.substr(0, 200);
    // Bytes 4 through 11 inclusive are 8 bytes, hence Content-Length 8.
    EXPECT_NE(range.find("Content-Length: 8\r\n"), std::string::npos);
    // The body starts at offset 4 of the file, which is where an mp4's first box type sits, so it
    // begins with ftyp right after the blank line.
    EXPECT_NE(range.find("\r\n\r\nftyp"), std::string::npos) << "an mp4 starts with its ftyp box";

    // substr(9, 3) skips "HTTP/1.1 " and takes the three-digit status code.
    for (int code : {403, 404, 429, 500, 503})
        EXPECT_EQ(get(server.port(), "/status/" + std::to_string(code) + "/x.mp4").substr(9, 3),
                  std::to_string(code));

    auto page = get(server.port(), "/page.html");
    EXPECT_NE(page.find("application/ld+json"), std::string::npos);
    EXPECT_NE(page.find(server.url("/clip.mp4")), std::string::npos);

    // A suffix range of -10 on a 1000-byte file asks for its last ten bytes, 990 through 999.
    auto sized = get(server.port(), "/sized/1000.mp4", "Range: bytes=-10\r\n");
    EXPECT_NE(sized.find("Content-Range: bytes 990-999/1000"), std::string::npos);

    const test_support::RefusingPort refusing;
    EXPECT_EQ(http_exchange(refusing.port(), "x"), "");
}

}  // namespace
}  // namespace vexa
