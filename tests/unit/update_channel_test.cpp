/*
 * Checks that update_channel and update_endpoint derive their values from the VEXA_UPDATE_CHANNEL
 * and VEXA_UPDATE_ENDPOINT environment variables. Each table row is run with a ScopedEnv, so the
 * variable holds that row's value or is unset. The channel is trimmed and lowercased, and anything
 * unusable becomes "stable". The endpoint is trimmed and stripped of trailing slashes.
 */
#include "infrastructure/update/update_channel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace vexa {
namespace {

using test_support::ScopedEnv;

// One table row: a label for SCOPED_TRACE, the variable's value (nullopt means unset), and the
// expected result.
struct EnvCase {
    const char* name;
    std::optional<std::string> value;
    std::string expected;
};

// After trimming, including the non-ASCII blanks, and lowercasing, a channel made of anything but
// the characters in "a_b-c.d9" falls back to "stable", as do blanks and invalid UTF-8.
const EnvCase kChannelCases[] = {
    {"unset", std::nullopt, "stable"},
    {"empty", "", "stable"},
    {"blanks", " \t\n", "stable"},
    {"padded and capitalised", "  Nightly ", "nightly"},
    {"Unicode blanks around",
     "\xE3\x80\x80"
     "Beta\xC2\xA0",
     "beta"},
    {"inner space", "beta 1", "stable"},
    {"slash", "beta/1", "stable"},
    {"non-ASCII letter", "b\xC3\xA9ta", "stable"},
    {"every allowed character", "a_b-c.d9", "a_b-c.d9"},
    {"invalid UTF-8", "beta\xFF", "stable"},
};

TEST(UpdateChannel, ComesFromTheEnvironmentOrIsStable) {
    for (const auto& c : kChannelCases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so each row's setting lasts only for that iteration.
        ScopedEnv env("VEXA_UPDATE_CHANNEL", c.value);
        EXPECT_EQ(update_channel(), c.expected);
    }
}

// A variable that is set but becomes empty after trimming and slash removal gives "" rather than
// the built-in endpoint; only an unset variable or invalid UTF-8 falls back.
const EnvCase kEndpointCases[] = {
    {"unset", std::nullopt, kBuiltInUpdateEndpoint},
    {"all trailing slashes go", "https://x/api///", "https://x/api"},
    {"trimmed before the slashes", "  https://x/api/ \n", "https://x/api"},
    {"kept as given otherwise", "HTTP://Example.test:8080/Base", "HTTP://Example.test:8080/Base"},
    {"set but blank", "   ", ""},
    {"only slashes", "///", ""},
    {"invalid UTF-8", "https://x/\xC0\xAF", kBuiltInUpdateEndpoint},
};

TEST(UpdateEndpoint, ComesFromTheEnvironmentOrIsBuiltIn) {
    for (const auto& c : kEndpointCases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env("VEXA_UPDATE_ENDPOINT", c.value);
        EXPECT_EQ(update_endpoint(), c.expected);
    }
}

// Our builds run against no update service: the built-in endpoint stays empty
// unless a build sets one, which must then be a bare HTTPS origin.
TEST(UpdateEndpoint, BuiltInIsEmptyOrAnHttpsOriginWithoutPath) {
    std::string endpoint = kBuiltInUpdateEndpoint;
    if (endpoint.empty()) return;
    ASSERT_TRUE(endpoint.starts_with("https://"));
    EXPECT_EQ(endpoint.find('/', std::string("https://").size()), std::string::npos) << endpoint;
}

// The second ScopedEnv overrides the first while both are alive, so the value changes between
// calls and must not be cached.
TEST(UpdateChannel, IsReadAgainOnEveryCall) {
    ScopedEnv first("VEXA_UPDATE_CHANNEL", "beta");
    EXPECT_EQ(update_channel(), "beta");
    ScopedEnv second("VEXA_UPDATE_CHANNEL", "dev");
    EXPECT_EQ(update_channel(), "dev");
}

}  // namespace
}  // namespace vexa
