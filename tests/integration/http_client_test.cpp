/*
 * Integration tests that drive HttpClient against a local origin script and, for proxy cases, a
 * fake proxy script whose log gets one line per request it relays. Each test gets a fixture whose
 * environment has the proxy and CA variables removed, a fresh origin, a temporary folder and a
 * client built with the default config. The tests check bodies, headers, size caps, redirect
 * rules, trust of a test authority, resumable downloads, cancellation, timeouts, each proxy mode
 * and the masking of credentials in error text. Proxy routing is observed only by counting and
 * comparing proxy log lines.
 */
#include "infrastructure/http/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/http/proxy.h"
#include "infrastructure/process/run_and_capture.h"
#include "support/local_certificate.h"
#include "support/local_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using test_support::LocalServer;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

// 64 KiB, which is 65536 bytes; this is the total that appears in the Content-Range check of the
// resume test.
constexpr std::size_t kFileSize = 64 * 1024;
// Used as the SOCKS password and as the credential that must never show up in any error message.
constexpr const char* kSecret = "s3cret-Pa55word";

// The same bytes as the origin's /file.
std::string file_body() {
    std::string body(kFileSize, '\0');
    // Byte i is (i*7+3) mod 251, so byte 0 is 3 and byte 36 is 255 mod 251, which is 4. The
    // pattern repeats every 251 bytes, and 1000 is not a multiple of 251, so bytes appended at the
    // wrong offset would not match.
    for (std::size_t i = 0; i < kFileSize; ++i) body[i] = char((i * 7 + 3) % 251);
    return body;
}

// No proxy variable of the machine running the tests may leak in; a test sets
// what it needs. The desktop's settings come from an empty memory backend.
class HttpClientTest : public ::testing::Test {
  protected:
    // This is declared first, so it is built before the origin and the client and destroyed after
    // them. Both therefore see the cleared environment, and the variables are restored only once
    // they are gone.
    std::vector<std::unique_ptr<ScopedEnv>> env_ = [] {
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY",
                                 "http_proxy", "NO_PROXY", "no_proxy", "VEXA_TEST_CA_FILE"})
            env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        env.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "memory"));
        return env;
    }();

    LocalServer origin_{"http_origin.py"};
    TempDir dir_{"vexa-http"};
    // The fixture unsets VEXA_TEST_CA_FILE first, so this client trusts no test authority.
    HttpClient client_{HttpClientConfig{}};

    // The result is the origin's base address followed by the path, for example origin() +
    // "/hello".
    std::string url(const std::string& path) const { return origin_.origin() + path; }
};

// Splits the file at each '\n'. "a\nb\n" gives {"a","b"}, an empty file gives no lines, and text
// after the last newline is dropped.
std::vector<std::string> log_lines(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::string text = read_file(log);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST_F(HttpClientTest, GetReadsTheBodyAndSendsTheHeaders) {
    // The second argument is the largest body accepted; the next test shows that a longer body is
    // an error.
    auto hello = client_.get({url("/hello")}, 1024);
    ASSERT_TRUE(hello) << hello.error().message;
    EXPECT_EQ(hello->status, 200);
    EXPECT_EQ(hello->body, "hello from origin");
    EXPECT_EQ(hello->header("content-type"), "text/plain");

    HttpRequest request{url("/headers")};
    request.headers = {{"Accept", "application/vnd.github+json"}};
    auto echoed = client_.get(request, 4096);
    ASSERT_TRUE(echoed) << echoed.error().message;
    EXPECT_THAT(echoed->body, HasSubstr("User-Agent: vexa-gui\n"));
    EXPECT_THAT(echoed->body, HasSubstr("Accept: application/vnd.github+json\n"));

    auto missing = client_.get({url("/status/404")}, 1024);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(HttpClientTest, BodyLongerThanTheCapIsAnErrorNeverATruncatedBody) {
    // A body exactly at the cap succeeds, while one byte more fails as too_large instead of being
    // cut. The error still names the host.
    auto exact = client_.get({url("/bytes/1000")}, 1000);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->body.size(), 1000u);

    auto over = client_.get({url("/bytes/1001")}, 1000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, HttpErrorKind::too_large);
    EXPECT_EQ(over.error().host, "127.0.0.1");
}

TEST_F(HttpClientTest, RedirectRulePerRequest) {
    std::string to_hello = url("/redirect?to=/hello");

    HttpRequest not_followed{to_hello};
    // With RedirectRule::none the 302 and its Location header come back as the result.
    not_followed.redirects = RedirectRule::none;
    auto raw = client_.get(not_followed, 1024);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->status, 302);
    EXPECT_EQ(raw->header("Location"), "/hello");

    auto followed = client_.get({to_hello}, 1024);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "hello from origin");
    EXPECT_EQ(followed->final_url, url("/hello"));

    // /loop keeps redirecting, so following it ends in a redirect-kind error instead of a
    // response.
    auto loop = client_.get({url("/loop")}, 1024);
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().kind, HttpErrorKind::redirect);

    HttpRequest plain_http{url("/hello")};
    // Under https_only a plain http starting URL is rejected as invalid_url. A downgrade reached
    // by redirect is reported as redirect instead, as the next test shows.
    plain_http.redirects = RedirectRule::https_only;
    auto refused = client_.get(plain_http, 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::invalid_url);
}

TEST_F(HttpClientTest, HttpsOnlyTrustsTheTestAuthorityAndRefusesARedirectToHttp) {
    auto cert = dir_ / "cert.pem";
    auto key = dir_ / "key.pem";
    ASSERT_NO_FATAL_FAILURE(test_support::make_local_certificate(cert, key));
    // With the generated certificate and key, the same origin script also serves https, and
    // origin("https") gives its base address.
    LocalServer tls_origin{"http_origin.py", {"--cert", cert.string(), "--key", key.string()}};

    HttpRequest hello{tls_origin.origin("https") + "/hello"};
    hello.redirects = RedirectRule::https_only;
    auto untrusted = client_.get(hello, 1024);
    ASSERT_FALSE(untrusted) << "a certificate nobody vouches for must fail";
    EXPECT_EQ(untrusted.error().kind, HttpErrorKind::tls);

    ScopedEnv trust("VEXA_TEST_CA_FILE", cert.string());
    HttpClient trusting{HttpClientConfig{}};  // reads the authority when it is made
    auto trusted = trusting.get(hello, 1024);
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->body, "hello from origin");

    // The https origin redirects to the absolute http address of the plain origin, which is a
    // downgrade that https_only must refuse.
    HttpRequest downgrade{tls_origin.origin("https") + "/redirect?to=" + url("/hello")};
    downgrade.redirects = RedirectRule::https_only;
    auto refused = trusting.get(downgrade, 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::redirect);
}

TEST_F(HttpClientTest, DownloadStreamsToAFileAndResumesWithRangeAndIfRange) {
    auto target = dir_ / "file.bin";
    std::uint64_t last_received = 0, last_total = 0;
    FileDownload whole{target};
    // Returning true lets the transfer go on. The last values seen are kept so they can be checked
    // once the download ends.
    whole.progress = [&](std::uint64_t received, std::uint64_t total) {
        last_received = received;
        last_total = total;
        return true;
    };
    auto done = client_.download({url("/file")}, whole);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->status, 200);
    EXPECT_EQ(done->header("ETag"), "\"v1\"");
    EXPECT_EQ(read_file(target), file_body());
    EXPECT_EQ(last_received, kFileSize);
    EXPECT_EQ(last_total, kFileSize);

    // The same validator: only the rest is sent and appended.
    write_file(target, file_body().substr(0, 1000) + "garbage past the offset");
    FileDownload rest{target, 1000, "\"v1\"", whole.progress};
    auto resumed = client_.download({url("/file")}, rest);
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(resumed->status, 206);
    EXPECT_EQ(resumed->header("Content-Range"), "bytes 1000-65535/65536");
    EXPECT_EQ(read_file(target), file_body());
    EXPECT_EQ(last_received, kFileSize);
    EXPECT_EQ(last_total, kFileSize);

    // A changed file comes back whole and replaces what was there.
    write_file(target, "stale bytes of an older version");
    // The validator "v0" does not match, so the If-Range request gets a full 200. The whole body
    // replaces the 31 stale bytes instead of being appended after offset 20.
    FileDownload changed{target, 20, "\"v0\""};
    auto replaced = client_.download({url("/file")}, changed);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->status, 200);
    EXPECT_EQ(read_file(target), file_body());
}

TEST_F(HttpClientTest, DownloadLeavesTheFileAloneOnAnErrorStatusAndStopsWhenAsked) {
    auto target = dir_ / "missing.bin";
    // A 404 is a successful result that carries its status, and no file is created for it.
    auto missing = client_.download({url("/status/404")}, FileDownload{target});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_FALSE(std::filesystem::exists(target));

    FileDownload stopped{dir_ / "slow.bin"};
    // The callback returns false once 3 or more bytes have arrived, which ends the transfer with a
    // cancelled error.
    stopped.progress = [](std::uint64_t received, std::uint64_t) { return received < 3; };
    auto cancelled = client_.download({url("/slow/200")}, stopped);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, HttpErrorKind::cancelled);

    HttpRequest hurried{url("/slow/200")};
    // The slow endpoint takes longer than the 300 ms total limit, so the get fails with timeout.
    hurried.total_timeout = std::chrono::milliseconds(300);
    auto timed_out = client_.get(hurried, 1024);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, HttpErrorKind::timeout);
}

TEST_F(HttpClientTest, ConnectionFailureNamesTheHost) {
    // Nothing listens on port 1, so the connection is refused. Both the error's host field and its
    // message must name 127.0.0.1.
    auto refused = client_.get({"http://127.0.0.1:1/hello"}, 1024);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::connect);
    EXPECT_EQ(refused.error().host, "127.0.0.1");
    EXPECT_THAT(refused.error().message, HasSubstr("127.0.0.1"));
}

// Builds a client for `proxy` and fetches the origin's /hello through it.
HttpResult<HttpResponse> fetch_through(const ResolvedProxy& proxy, const std::string& target) {
    auto config = apply_proxy_to_client(proxy, HttpClientConfig{});
    // A proxy address that cannot be applied becomes a proxy-kind HttpError with an empty host, so
    // callers handle it like any other request failure.
    if (!config) return tl::unexpected(HttpError{HttpErrorKind::proxy, "", config.error()});
    return HttpClient(*config).get({target}, 1024);
}

TEST_F(HttpClientTest, DirectReachesTheOriginEvenWithProxyVariablesSet) {
    auto log = dir_ / "proxy.log";
    LocalServer proxy{"fake_proxy.py", {"--log", log.string()}};
    // Both variables point at the fake proxy. A direct route must ignore them, which the empty log
    // confirms.
    ScopedEnv http("http_proxy", proxy.origin());
    ScopedEnv all("ALL_PROXY", proxy.origin());

    auto direct = fetch_through(ResolvedProxy::direct(), url("/hello"));
    ASSERT_TRUE(direct) << direct.error().message;
    EXPECT_EQ(direct->body, "hello from origin");
    EXPECT_TRUE(log_lines(log).empty());

    // The same client left to the environment does go through it: the proxy works.
    auto via_env = HttpClient(HttpClientConfig{}).get({url("/hello")}, 1024);
    ASSERT_TRUE(via_env);
    EXPECT_EQ(log_lines(log).size(), 1u);
}

TEST_F(HttpClientTest, ManualSendsEveryRequestThroughTheProxyWhateverNoProxySays) {
    auto log = dir_ / "proxy.log";
    LocalServer proxy{"fake_proxy.py", {"--log", log.string()}};
    // The two exclusions cover the target, and one of them is "*". A manual proxy must still carry
    // the request.
    ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
    ScopedEnv no_proxy_upper("NO_PROXY", "*");

    auto through = fetch_through(ResolvedProxy::manual(proxy.origin()), url("/hello"));
    ASSERT_TRUE(through) << through.error().message;
    EXPECT_EQ(through->body, "hello from origin");
    // A log line holds the scheme, the target host and port, and the credentials, with "-" when
    // none were sent.
    EXPECT_EQ(log_lines(log),
              std::vector<std::string>{"http 127.0.0.1:" + std::to_string(origin_.port()) + " -"});

    // Without a scheme the address is read as http://.
    auto bare =
        fetch_through(ResolvedProxy::manual("127.0.0.1:" + std::to_string(proxy.port())), url("/hello"));
    // The bare host:port address reached the same proxy, so a second log line appears.
    ASSERT_TRUE(bare) << bare.error().message;
    EXPECT_EQ(log_lines(log).size(), 2u);
}

TEST_F(HttpClientTest, ManualSocks5WithUserNameAndPassword) {
    auto log = dir_ / "socks.log";
    LocalServer socks{"fake_proxy.py",
                      {"--kind", "socks5", "--user", "ana", "--password", kSecret, "--log", log.string()}};
    std::string port = std::to_string(socks.port());
    std::string target = "127.0.0.1:" + std::to_string(origin_.port());

    // Both schemes must authenticate and relay. Since the target is a numeric address, both log
    // the same target and credentials.
    for (const char* scheme : {"socks5", "socks5h"}) {
        SCOPED_TRACE(scheme);
        auto through = fetch_through(
            ResolvedProxy::manual(std::string(scheme) + "://ana:" + kSecret + "@127.0.0.1:" + port),
            url("/hello"));
        ASSERT_TRUE(through) << through.error().message;
        EXPECT_EQ(through->body, "hello from origin");
    }
    EXPECT_EQ(log_lines(log), (std::vector<std::string>{"socks5 " + target + " ana:" + kSecret,
                                                        "socks5 " + target + " ana:" + kSecret}));

    auto refused = fetch_through(
        ResolvedProxy::manual("socks5://ana:wrong-" + std::string(kSecret) + "@127.0.0.1:" + port),
        url("/hello"));
    // A wrong password makes the proxy refuse. The error text names the proxy host but leaves out
    // the password it was given.
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message, Not(HasSubstr(kSecret)));
    EXPECT_THAT(refused.error().message, HasSubstr("127.0.0.1"));
}

TEST_F(HttpClientTest, CredentialsNeverAppearInErrorTexts) {
    std::string password = kSecret;
    std::vector<std::string> addresses = {
        // Nothing listens there.
        "http://ana:" + password + "@127.0.0.1:1",
        "socks5h://ana:" + password + "@127.0.0.1:1",
        // libcurl quotes a proxy it cannot read in its own error text.
        "http://ana:" + password + "@ss@127.0.0.1:1",
        "http://ana:" + password + "@[::1",
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address.substr(0, 8));
        // Some of these addresses may be accepted here. Only a rejection has its text checked for
        // the fixed prefix and for the absence of the password.
        auto applied = apply_proxy_to_client(ResolvedProxy::manual(address), HttpClientConfig{});
        if (!applied) {
            EXPECT_THAT(applied.error(), HasSubstr("代理地址不合法: "));
            EXPECT_THAT(applied.error(), Not(HasSubstr(password)));
        }
        // The client itself masks too, whatever route it was handed.
        HttpClientConfig config;
        // Building the route directly skips apply_proxy_to_client, so the client's own masking is
        // what this part checks.
        config.proxy = ProxyRoute{address, ""};
        auto failed = HttpClient(config).get({url("/hello")}, 1024);
        ASSERT_FALSE(failed);
        EXPECT_THAT(failed.error().message, Not(HasSubstr(password)));
        EXPECT_THAT(failed.error().message, Not(HasSubstr("ana:")));
    }
}

TEST_F(HttpClientTest, SystemUsesTheProxyTheSystemNamesAndDirectWithoutOne) {
    auto log = dir_ / "proxy.log";
    LocalServer proxy{"fake_proxy.py", {"--log", log.string()}};

    // With the proxy variables cleared, the system mode goes direct and the log stays empty.
    auto without = fetch_through(ResolvedProxy::system(), url("/hello"));
    ASSERT_TRUE(without) << without.error().message;
    EXPECT_TRUE(log_lines(log).empty());

    // HTTPS_PROXY names it first, for http targets too, as detect_system_proxy shows it.
    ScopedEnv https("HTTPS_PROXY", "127.0.0.1:" + std::to_string(proxy.port()));
    // The host:port value from HTTPS_PROXY is used for this http target, which adds one log line.
    auto with = fetch_through(ResolvedProxy::system(), url("/hello"));
    ASSERT_TRUE(with) << with.error().message;
    EXPECT_EQ(log_lines(log).size(), 1u);

    // The exceptions that come with the environment's proxy apply.
    ScopedEnv no_proxy("no_proxy", "127.0.0.1");
    auto skipped = fetch_through(ResolvedProxy::system(), url("/hello"));
    ASSERT_TRUE(skipped) << skipped.error().message;
    EXPECT_EQ(log_lines(log).size(), 1u);
}

}  // namespace
}  // namespace vexa
