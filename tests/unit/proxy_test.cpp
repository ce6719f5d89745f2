#include "infrastructure/http/proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/http/credentials.h"
#include "infrastructure/http/system_proxy.h"

namespace vexa {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Settings with_proxy(std::string mode, std::optional<std::string> proxy) {
    Settings settings;
    settings.proxy_mode = std::move(mode);
    settings.proxy = std::move(proxy);
    return settings;
}

TEST(ResolveProxy, Table) {
    struct Case {
        std::string mode;
        std::optional<std::string> proxy;
        ResolvedProxy expected;
    };
    const std::vector<Case> cases = {
        {"none", std::nullopt, ResolvedProxy::direct()},
        {"none", "http://127.0.0.1:7890", ResolvedProxy::direct()},
        {"None", std::nullopt, ResolvedProxy::system()},
        {" none", std::nullopt, ResolvedProxy::system()},
        {"system", "http://127.0.0.1:7890", ResolvedProxy::system()},
        {"manual", std::nullopt, ResolvedProxy::system()},
        {"manual", " \t\u3000", ResolvedProxy::system()},
        {"manual", "  http://127.0.0.1:7890\n", ResolvedProxy::manual("http://127.0.0.1:7890")},
        {"manual", "socks5h://u:p@host:1080", ResolvedProxy::manual("socks5h://u:p@host:1080")},
        {"auto", "http://127.0.0.1:7890", ResolvedProxy::system()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode + " / " + c.proxy.value_or("(absent)"));
        EXPECT_EQ(resolve_proxy(with_proxy(c.mode, c.proxy)), c.expected);
    }
}

TEST(ParseProxyAddress, AcceptsWhatLibcurlCanUseAndExplainsTheRest) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"http://127.0.0.1:7890", "http://127.0.0.1:7890"},
        {"HTTP://proxy.lan:3128", "HTTP://proxy.lan:3128"},
        {"127.0.0.1:7890", "http://127.0.0.1:7890"},
        {"socks5h://ana:pw@proxy.lan:1080", "socks5h://ana:pw@proxy.lan:1080"},
        {"socks4a://[::1]:1080", "socks4a://[::1]:1080"},
        {"https://proxy.lan", "https://proxy.lan"},
    };
    for (const auto& [text, expected] : accepted) EXPECT_EQ(parse_proxy_address(text), expected) << text;

    for (std::string text :
         {"ftp://proxy.lan:21", "http://", "http://proxy lan:1", "socks6://h:1", "http://:8080"}) {
        auto refused = parse_proxy_address(text);
        EXPECT_FALSE(refused) << text;
    }
    // The reason never quotes the address (it may hold a password).
    auto bad = parse_proxy_address("ftp://ana:s3cretpw@proxy.lan:21");
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error(), Not(HasSubstr("s3cretpw")));

    auto applied = apply_proxy_to_client(ResolvedProxy::manual("ftp://ana:s3cretpw@proxy.lan:21"), {});
    ASSERT_FALSE(applied);
    EXPECT_THAT(applied.error(), HasSubstr("代理地址不合法: "));
    EXPECT_THAT(applied.error(), Not(HasSubstr("s3cretpw")));
}

TEST(ApplyProxyToClient, DirectAndManualRoutes) {
    auto direct = apply_proxy_to_client(ResolvedProxy::direct(), {});
    ASSERT_TRUE(direct);
    ASSERT_TRUE(direct->proxy);
    EXPECT_EQ(direct->proxy->proxy_url, "");

    auto manual = apply_proxy_to_client(ResolvedProxy::manual("127.0.0.1:7890"), {});
    ASSERT_TRUE(manual);
    ASSERT_TRUE(manual->proxy);
    EXPECT_EQ(manual->proxy->proxy_url, "http://127.0.0.1:7890");
    EXPECT_EQ(manual->proxy->no_proxy, "");
}

TEST(MaskCredentials, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://127.0.0.1:7890", "http://127.0.0.1:7890"},
        {"http://ana:pw@127.0.0.1:7890", "http://***@127.0.0.1:7890"},
        {"Unsupported proxy syntax in 'http://u:p@ss@host:1': x",
         "Unsupported proxy syntax in 'http://***@host:1': x"},
        {"a socks5h://only-user@h and https://x:y@h2/path", "a socks5h://***@h and https://***@h2/path"},
        {"no url here", "no url here"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(mask_credentials(text), expected) << text;

    EXPECT_EQ(mask_credentials("user ana refused with secretpw", {"secretpw", "ana"}),
              "user ana refused with ***");
    EXPECT_EQ(strip_url_credentials("socks5://ana:pw@127.0.0.1:1080"), "socks5://127.0.0.1:1080");
    EXPECT_EQ(strip_url_credentials("http://127.0.0.1:7890"), "http://127.0.0.1:7890");
    EXPECT_THAT(url_secrets("http://ana:p%40ss@h:1"), ::testing::ElementsAre("ana", "ana", "p%40ss", "p@ss"));
}

TEST(DetectSystemProxy, EnvironmentOrderThenDesktop) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<SystemProxy> desktop;
        std::optional<SystemProxy> expected;
    };
    const SystemProxy gnome{"http://proxy.lan:3128", "localhost,127.0.0.0/8"};
    const std::vector<Case> cases = {
        {{}, std::nullopt, std::nullopt},
        {{}, gnome, gnome},
        {{{"HTTPS_PROXY", "  "}, {"ALL_PROXY", "10.0.0.1:1080"}},
         gnome,
         SystemProxy{"http://10.0.0.1:1080", ""}},
        {{{"ALL_PROXY", "socks5://10.0.0.1:1080"}, {"http_proxy", "http://a:1"}},
         std::nullopt,
         SystemProxy{"socks5://10.0.0.1:1080", ""}},
        {{{"http_proxy", "a:1"}, {"HTTP_PROXY", "b:2"}}, std::nullopt, SystemProxy{"http://b:2", ""}},
        {{{"https_proxy", " http://c:3 "}, {"HTTP_PROXY", "b:2"}, {"no_proxy", "localhost"}},
         std::nullopt,
         SystemProxy{"http://c:3", "localhost"}},
        {{{"http_proxy", "a:1"}, {"NO_PROXY", "*.lan"}}, std::nullopt, SystemProxy{"http://a:1", "*.lan"}},
        {{{"http_proxy", std::string("\xff\xfe")}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EnvLookup env = [&](const char* name) -> std::optional<std::string> {
            auto found = c.env.find(name);
            if (found == c.env.end()) return std::nullopt;
            return found->second;
        };
        bool desktop_read = false;
        DesktopProxyLookup desktop = [&] {
            desktop_read = true;
            return c.desktop;
        };
        EXPECT_EQ(detect_system_proxy(env, desktop), c.expected);
        // The desktop is asked only when the environment names nothing.
        bool env_named = c.expected && c.expected != c.desktop;
        EXPECT_EQ(desktop_read, !env_named);
    }
}

}  // namespace
}  // namespace vexa
