#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/download/probe_media.h"

namespace vexa {
namespace {

using Args = std::vector<std::string>;

const Args kFixed{"--no-config",     "--encoding",         "utf-8",          "--no-warnings",
                  "--flat-playlist", "--dump-single-json", "--skip-download"};

Args with_fixed(const Args& middle) {
    Args all = kFixed;
    all.insert(all.end(), middle.begin(), middle.end());
    return all;
}

ToolStatus runtime(const char* name, bool available) {
    ToolStatus status;
    status.name = name;
    status.available = available;
    return status;
}

TEST(ProbeArgsTest, ArgumentTable) {
    struct Case {
        const char* name;
        Settings settings;
        EngineRunContext run;
        ToolStatus js;
        Args expected;
    };
    Settings plain;
    Settings busy = plain;
    busy.rate_limit = "1M";
    busy.concurrent_fragments = 4;
    busy.impersonate = "chrome";
    busy.cookies_file = "/home/u/cookies.txt";
    Settings browser = busy;
    browser.cookies_from_browser = "firefox";

    EngineRunContext current;
    EngineRunContext old;
    old.features = engine_features("2023.03.04");
    EngineRunContext direct = current;
    direct.proxy_args = {"--proxy", ""};
    EngineRunContext with_copy = current;
    with_copy.cookies_copy = "/tmp/vexa-cookies-x/cookies.txt";

    const Case cases[] = {
        {"deno found", plain, current, runtime("deno", true),
         with_fixed({"--js-runtimes", "deno", "--", "L"})},
        {"no runtime", plain, current, runtime("none", true), with_fixed({"--", "L"})},
        {"runtime unavailable", plain, current, runtime("node", false), with_fixed({"--", "L"})},
        {"engine too old for js runtimes", plain, old, runtime("deno", true), with_fixed({"--", "L"})},
        {"direct connection", plain, direct, runtime("none", false), with_fixed({"--proxy", "", "--", "L"})},
        // Never the download-only rate limit and fragments; the cookie copy, not the user's file.
        {"cookies and impersonation", busy, with_copy, runtime("none", false),
         with_fixed({"--cookies", "/tmp/vexa-cookies-x/cookies.txt", "--impersonate", "chrome", "--", "L"})},
        {"browser cookies win", browser, current, runtime("bun", true),
         with_fixed({"--cookies-from-browser", "firefox", "--impersonate", "chrome", "--js-runtimes", "bun",
                     "--", "L"})},
        {"engine too old to impersonate", busy, old, runtime("none", false),
         with_fixed({"--cookies", "/home/u/cookies.txt", "--", "L"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_probe_args(c.settings, c.run, c.js, "L"), c.expected) << c.name;

    // A link that looks like an option stays the last argument, after "--".
    auto args = build_probe_args(plain, current, runtime("none", false), "--exec=touch x");
    EXPECT_EQ(Args(args.end() - 2, args.end()), (Args{"--", "--exec=touch x"}));
}

}  // namespace
}  // namespace vexa
