/*
 * Checks engine_proxy_args, which turns a resolved proxy choice and the engine's features into
 * yt-dlp arguments, environment changes and, for a real proxy, a private config file in a given
 * directory. That file is removed when the result goes away. The fixture unsets every proxy
 * variable and selects an in-memory GSettings backend, so a system proxy exists only when a test
 * sets one. Config files are read back through Python's shlex, the same splitting yt-dlp's config
 * reader applies. A last test runs the installed yt-dlp through local fake HTTP and SOCKS5 proxies
 * to see where its requests really go.
 */
#include "infrastructure/engine/engine_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "infrastructure/process/child_process.h"
#include "infrastructure/process/run_and_capture.h"
#include "support/local_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using test_support::LocalServer;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using EnvChange = EngineProxyArgs::EnvChange;

// Holds a quote and a dollar sign, which shell-style splitting treats specially, so the config
// file must carry it quoted for the word to come back intact.
constexpr const char* kPassword = "pa'ss$w0rd";

class EngineProxyTest : public ::testing::Test {
  protected:
    // Every proxy variable is unset and GSETTINGS_BACKEND set for the fixture's whole lifetime.
    // The ScopedEnv objects are held through pointers so the vector can own them.
    std::vector<std::unique_ptr<ScopedEnv>> env_ = [] {
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY",
                                 "http_proxy", "NO_PROXY", "no_proxy"})
            env.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        env.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "memory"));
        return env;
    }();
    TempDir dir_{"vexa-engine-proxy"};
    EngineFeatures current_;
    // Features of an engine without socks5h support, used to show the scheme being rewritten to
    // socks5.
    EngineFeatures old_engine_ = [] {
        EngineFeatures features;
        features.socks5h = false;
        return features;
    }();

    // The words yt-dlp's config reader (shlex) makes of the file.
    std::vector<std::string> config_words(const std::filesystem::path& file) {
        // Runs python3 to split the file with shlex, comments enabled, printing one word per line.
        // A failed run gives no words, so the matchers then fail.
        auto split = run_and_capture(
            ProcessLaunch{"/usr/bin/python3",
                          {"-c",
                           "import shlex,sys; print('\\n'.join(shlex.split(open(sys.argv[1]).read(), "
                           "comments=True)))",
                           file.string()}},
            std::chrono::seconds(20));
        if (!split) return {};
        std::vector<std::string> words;
        std::string text = split->stdout_bytes;
        // Each newline-ended piece of output is one word. Because print adds a final newline, the
        // last word is collected as well.
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            words.push_back(text.substr(start, end - start));
        return words;
    }
};

TEST_F(EngineProxyTest, DirectAndSystemWithoutProxyPassAnEmptyProxy) {
    // Neither a direct choice nor a system choice with nothing detected writes a config file. Both
    // pass --proxy with an empty value.
    for (const ResolvedProxy& proxy : {ResolvedProxy::direct(), ResolvedProxy::system()}) {
        auto args = engine_proxy_args(proxy, current_, dir_.path());
        ASSERT_TRUE(args) << args.error();
        EXPECT_THAT(args->args(), ElementsAre("--proxy", ""));
        EXPECT_TRUE(args->environment().empty());
        EXPECT_TRUE(args->config_file().empty());
    }
    // Nothing was left in the directory by either call.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(EngineProxyTest, ManualTravelsInAPrivateFileThatIsRemovedAfterwards) {
    struct Case {
        std::string address;
        const EngineFeatures* features;
        std::string passed;
    };
    std::string with_password = std::string("socks5h://ana:") + kPassword + "@127.0.0.1:1080";
    const std::vector<Case> cases = {
        {"http://127.0.0.1:7890", &current_, "http://127.0.0.1:7890"},
        {"127.0.0.1:7890", &current_, "http://127.0.0.1:7890"},
        {"socks5h://127.0.0.1:1080", &current_, "socks5h://127.0.0.1:1080"},
        {"SOCKS5H://127.0.0.1:1080", &old_engine_, "socks5://127.0.0.1:1080"},
        {with_password, &old_engine_, std::string("socks5://ana:") + kPassword + "@127.0.0.1:1080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passed);
        std::filesystem::path file;
        {
            auto args = engine_proxy_args(ResolvedProxy::manual(c.address), *c.features, dir_.path());
            ASSERT_TRUE(args) << args.error();
            file = args->config_file();
            EXPECT_THAT(args->args(), ElementsAre("--config-locations", file.string()));
            EXPECT_EQ(file.parent_path(), dir_.path());
            EXPECT_EQ(test_support::file_mode(file), 0600);
            EXPECT_THAT(config_words(file), ElementsAre("--proxy", c.passed));
            // Manual means manual: yt-dlp would skip the proxy for hosts in no_proxy.
            EXPECT_THAT(args->environment(), ElementsAre(EnvChange{"NO_PROXY", std::nullopt},
                                                         EnvChange{"no_proxy", std::nullopt}));
            // The user name appears in no argument, since only the config location is on the
            // command line and the credentials travel inside the file.
            for (const std::string& arg : args->args()) EXPECT_THAT(arg, Not(HasSubstr("ana")));
        }
        // Leaving the block destroys the arguments object, which must delete its config file.
        EXPECT_FALSE(std::filesystem::exists(file));
    }

    // An unsupported scheme is refused, and the error text must not echo the password.
    auto refused = engine_proxy_args(ResolvedProxy::manual(std::string("ftp://ana:") + kPassword + "@h:1"),
                                     current_, dir_.path());
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("代理地址不合法: "));
    EXPECT_THAT(refused.error(), Not(HasSubstr("w0rd")));
}

TEST_F(EngineProxyTest, SystemPassesTheDetectedProxyWithItsExceptions) {
    ScopedEnv https("HTTPS_PROXY", "127.0.0.1:3128");
    ScopedEnv exceptions("no_proxy", "localhost,.lan");
    auto args = engine_proxy_args(ResolvedProxy::system(), current_, dir_.path());
    ASSERT_TRUE(args) << args.error();
    EXPECT_THAT(config_words(args->config_file()), ElementsAre("--proxy", "http://127.0.0.1:3128"));
    EXPECT_THAT(args->environment(),
                ElementsAre(EnvChange{"NO_PROXY", std::nullopt}, EnvChange{"no_proxy", "localhost,.lan"}));
}

// Runs Debian's yt-dlp on the origin's /hello with the proxy arguments and
// the environment changes (through env -u / env NAME=value). What yt-dlp
// makes of the page does not matter; where its request went does.
void run_engine(const EngineProxyArgs& proxy, const std::string& target) {
    ProcessLaunch launch{"/usr/bin/env", {}};
    // All unsets come first as env -u options, then the NAME=value assignments, because env reads
    // its options before assignments and the command.
    for (const auto& [name, value] : proxy.environment())
        if (!value) launch.args.insert(launch.args.end(), {"-u", name});
    for (const auto& [name, value] : proxy.environment())
        if (value) launch.args.push_back(name + "=" + *value);
    launch.args.insert(launch.args.end(),
                       {"/usr/bin/yt-dlp", "--no-config", "--simulate", "--socket-timeout", "5"});
    launch.args.insert(launch.args.end(), proxy.args().begin(), proxy.args().end());
    launch.args.insert(launch.args.end(), {"--", target});
    auto child = spawn_process(launch);
    ASSERT_TRUE(child);
    // The running child's /proc cmdline shows the password never reached the process arguments.
    std::string cmdline = read_file("/proc/" + std::to_string(child->pid()) + "/cmdline");
    EXPECT_THAT(cmdline, Not(HasSubstr("w0rd")));
    ASSERT_TRUE(child->wait_for(std::chrono::seconds(60)));
}

TEST_F(EngineProxyTest, RealEngineGoesThroughTheManualProxyDespiteNoProxy) {
    LocalServer origin{"http_origin.py"};
    std::string target = origin.origin() + "/hello";
    std::string origin_host = "127.0.0.1:" + std::to_string(origin.port());
    // The origin is listed in no_proxy, so a request that still reaches the proxy shows the manual
    // proxy overrides the exception.
    ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");

    auto http_log = dir_ / "http.log";
    LocalServer http_proxy{"fake_proxy.py", {"--log", http_log.string()}};
    auto via_http = engine_proxy_args(ResolvedProxy::manual(http_proxy.origin()), old_engine_, dir_.path());
    ASSERT_TRUE(via_http);
    run_engine(*via_http, target);
    // The fake HTTP proxy logs the kind and target host of each request, so this line shows yt-dlp
    // asked it for the origin.
    EXPECT_THAT(read_file(http_log), HasSubstr("http " + origin_host));

    auto socks_log = dir_ / "socks.log";
    LocalServer socks{
        "fake_proxy.py",
        {"--kind", "socks5", "--user", "ana", "--password", kPassword, "--log", socks_log.string()}};
    // Percent-encoded in the address, as a URL needs it.
    std::string encoded = "pa%27ss%24w0rd";
    auto via_socks = engine_proxy_args(
        ResolvedProxy::manual("socks5h://ana:" + encoded + "@127.0.0.1:" + std::to_string(socks.port())),
        old_engine_, dir_.path());
    ASSERT_TRUE(via_socks);
    run_engine(*via_socks, target);
    EXPECT_THAT(read_file(socks_log), HasSubstr("socks5 " + origin_host + " ana:" + kPassword));
}

}  // namespace
}  // namespace vexa
