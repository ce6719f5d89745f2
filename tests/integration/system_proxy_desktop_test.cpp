#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "infrastructure/process/run_and_capture.h"
#include "support/local_server.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using test_support::LocalServer;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The desktop's proxy settings come from GSettings' keyfile backend in a
// private XDG_CONFIG_HOME; each state is read by a fresh probe process that
// sees no proxy variable but those a case gives.
class DesktopProxyTest : public ::testing::Test {
  protected:
    TempDir dir_{"vexa-desktop-proxy"};

    void set_desktop(const std::string& keyfile) {
        auto folder = dir_ / "config/glib-2.0/settings";
        std::filesystem::create_directories(folder);
        write_file(folder / "keyfile", keyfile);
    }

    std::vector<std::string> probe(std::vector<std::string> env = {}, const std::string& url = "") {
        ProcessLaunch launch{
            "/usr/bin/env",
            {"-i", "GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
             "HOME=" + dir_.path().string()}};
        launch.args.insert(launch.args.end(), env.begin(), env.end());
        launch.args.push_back(VEXA_SYSTEM_PROXY_PROBE);
        if (!url.empty()) launch.args.push_back(url);
        auto ran = run_and_capture(launch, std::chrono::seconds(30));
        if (!ran) return {"probe did not run"};
        std::vector<std::string> lines;
        const std::string& text = ran->stdout_bytes;
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }
};

TEST_F(DesktopProxyTest, ManualDesktopProxyAfterTheEnvironment) {
    struct Case {
        const char* name;
        std::string keyfile;
        std::vector<std::string> env;
        std::vector<std::string> expected;  // shown, full address, exceptions
    };
    const std::string http_with_auth =
        "[system/proxy/http]\nhost='proxy.lan'\nport=3128\nuse-authentication=true\n"
        "authentication-user='ana'\nauthentication-password='p@ss:word'\n";
    const std::vector<Case> cases = {
        {"nothing set", "", {}, {"null", "", ""}},
        {"mode none", "[system/proxy]\nmode='none'\n" + http_with_auth, {}, {"null", "", ""}},
        {"mode auto", "[system/proxy]\nmode='auto'\n" + http_with_auth, {}, {"null", "", ""}},
        {"http with credentials",
         "[system/proxy]\nmode='manual'\nignore-hosts=['localhost', '*.lan', '10.0.0.0/8']\n" +
             http_with_auth,
         {},
         {"\"http://proxy.lan:3128\"", "http://ana:p%40ss%3Aword@proxy.lan:3128",
          "localhost,.lan,10.0.0.0/8"}},
        {"https before http",
         "[system/proxy]\nmode='manual'\nignore-hosts=@as "
         "[]\n[system/proxy/https]\nhost='secure.lan'\nport=8443\n" +
             http_with_auth,
         {},
         {"\"http://secure.lan:8443\"", "http://secure.lan:8443", ""}},
        {"socks alone",
         "[system/proxy]\nmode='manual'\nignore-hosts=@as "
         "[]\n[system/proxy/socks]\nhost='s.lan'\nport=1080\n",
         {},
         {"\"socks5://s.lan:1080\"", "socks5://s.lan:1080", ""}},
        {"manual without hosts", "[system/proxy]\nmode='manual'\n", {}, {"null", "", ""}},
        {"environment first",
         "[system/proxy]\nmode='manual'\n" + http_with_auth,
         {"ALL_PROXY=socks5h://bob:hunter22@10.1.1.1:1080"},
         {"\"socks5h://10.1.1.1:1080\"", "socks5h://bob:hunter22@10.1.1.1:1080", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_desktop(c.keyfile);
        EXPECT_EQ(probe(c.env), c.expected);
    }
}

TEST_F(DesktopProxyTest, SystemModeRoutesThroughTheDesktopProxy) {
    LocalServer origin{"http_origin.py"};
    auto log = dir_ / "proxy.log";
    LocalServer proxy{"fake_proxy.py", {"--log", log.string()}};
    std::string target = origin.origin() + "/hello";

    set_desktop(
        "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n[system/proxy/http]\nhost='127.0.0.1'\nport=" +
        std::to_string(proxy.port()) + "\n");
    auto through = probe({}, target);
    ASSERT_EQ(through.size(), 4u);
    EXPECT_EQ(through[3], "200");
    EXPECT_THAT(read_file(log), HasSubstr("http 127.0.0.1:" + std::to_string(origin.port())));

    // The desktop's exceptions hold for the client as they do for the desktop.
    write_file(log, "");
    set_desktop(
        "[system/proxy]\nmode='manual'\nignore-hosts=['localhost', '127.0.0.0/8']\n[system/proxy/http]\n"
        "host='127.0.0.1'\nport=" +
        std::to_string(proxy.port()) + "\n");
    auto skipped = probe({}, target);
    ASSERT_EQ(skipped.size(), 4u);
    EXPECT_EQ(skipped[3], "200");
    EXPECT_EQ(read_file(log), "");
}

}  // namespace
}  // namespace vexa
