/*
 * Checks fetch_latest_engine_release against a local server standing in for the release host. The
 * check reads the latest release from the JSON API and falls back to the release page's redirect
 * when the API answer cannot be used, reporting the outcome as an EngineUpdateStatus. An API
 * problem is logged to standard error as one line and is not an error when the fallback names a
 * tag; a failed fallback goes into status.error. The channel setting chooses the stable or nightly
 * repository, and startup_engine_check emits the resulting status to the app once.
 */
#include "infrastructure/engine/engine_release_check.h"

#include <gtest/gtest.h>

#include "models/json_writer.h"
#include "services/tools/engine_update_check.h"
#include "support/media_server.h"
#include "support/tool_world.h"

namespace vexa {
namespace {

using nlohmann::json;
using test_support::ToolWorld;

// The API route and the release page route that the check requests.
const char* kApiPath = "/repos/yt-dlp/yt-dlp/releases/latest";
const char* kPagePath = "/yt-dlp/yt-dlp/releases/latest";

// Builds a route whose text is an API body. The tests read back only tag_name, published_at and
// html_url from it.
json release_json(const std::string& tag) {
    return {
        {"text",
         R"({"tag_name": ")" + tag +
             R"(", "published_at": "2025-01-15T23:27:11Z", "html_url": "https://github.com/yt-dlp/yt-dlp/releases/tag/)" +
             tag + R"(", "assets": []})"}};
}

struct Checked {
    EngineUpdateStatus status;
    std::string stderr_text;
};

// Captures standard error around one check over a direct connection, so each test can compare the
// exact log lines.
Checked check(const std::optional<std::string>& current, EngineChannel channel = EngineChannel::stable) {
    testing::internal::CaptureStderr();
    auto status = fetch_latest_engine_release(current, ResolvedProxy::direct(), channel);
    return {status, testing::internal::GetCapturedStderr()};
}

TEST(EngineReleaseCheck, ReadsTheApiAnswer) {
    ToolWorld world;
    world.server.set_routes({{kApiPath, release_json("2025.01.15")}});
    auto [status, err] = check("2024.12.06");
    EXPECT_EQ(status.channel, "stable");
    EXPECT_EQ(status.current, "2024.12.06");
    EXPECT_EQ(status.latest, "2025.01.15");
    EXPECT_TRUE(status.update_available);
    EXPECT_EQ(status.published_at, "2025-01-15T23:27:11Z");
    EXPECT_EQ(status.release_url, "https://github.com/yt-dlp/yt-dlp/releases/tag/2025.01.15");
    // checked_at comes from the clock, so only a lower bound is checked.
    EXPECT_GT(status.checked_at, 1'700'000'000'000);
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_EQ(err, "");
    // A good API answer means the release page is never requested.
    EXPECT_EQ(world.server.paths_requested(), std::vector<std::string>{kApiPath});

    // No engine installed: nothing to compare, the release is still reported.
    auto without = check(std::nullopt).status;
    EXPECT_EQ(without.latest, "2025.01.15");
    EXPECT_FALSE(without.update_available);
}

TEST(EngineReleaseCheck, FallsBackToTheReleasePageRedirect) {
    ToolWorld world;
    const std::string target = "https://github.com/yt-dlp/yt-dlp/releases/tag/2025.01.15";
    json page = {{"status", 302}, {"headers", {{"Location", target}}}, {"text", ""}};
    struct Case {
        const char* name;
        json api;
        std::string line;
    };
    const Case cases[] = {
        {"status",
         {{"status", 403}, {"text", R"({"message": "rate limited"})"}},
         "[engine] engine update: api status 403 Forbidden\n"},
        {"duplicate key",
         {{"text", R"({"tag_name": "2025.01.15", "tag_name": "x", "html_url": "https://github.com/"})"}},
         "[engine] engine update: parse api response failed: "},
        {"missing field",
         {{"text", R"({"html_url": "https://github.com/"})"}},
         "[engine] engine update: parse api response failed: missing field `tag_name`\n"},
    };
    // Each case is an unusable API answer: a failing status, JSON with a repeated key, or JSON
    // with no tag_name. A repeated key counts as a parse failure rather than resolving to either
    // value, and its message is checked only by prefix.
    for (const auto& c : cases) {
        world.server.set_routes({{kApiPath, c.api}, {kPagePath, page}});
        auto [status, err] = check("2024.12.06");
        EXPECT_TRUE(err.starts_with(c.line)) << c.name << ": " << err;
        // Exactly one line reaches standard error, the API failure. The successful fallback logs
        // nothing.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_EQ(status.latest, "2025.01.15") << c.name;
        // The redirect carries only a tag, so published_at stays empty and release_url is the
        // redirect target.
        EXPECT_EQ(status.published_at, std::nullopt) << c.name;
        EXPECT_EQ(status.release_url, target) << c.name;
        EXPECT_TRUE(status.update_available) << c.name;
        EXPECT_EQ(status.error, std::nullopt) << c.name;
    }
}

TEST(EngineReleaseCheck, AFallbackThatNamesNoReleaseFailsTheCheck) {
    ToolWorld world;
    struct Case {
        const char* name;
        json page;
        std::string error;
    };
    // The fallback fails when the redirect has no Location, points to no tag segment, or ends in
    // an empty tag.
    const Case cases[] = {
        {"no Location", {{"status", 302}, {"text", ""}}, "engine update: fallback missing location header"},
        {"no tag",
         {{"status", 302},
          {"headers", {{"Location", "https://github.com/yt-dlp/yt-dlp/releases"}}},
          {"text", ""}},
         "engine update: fallback location names no release tag"},
        {"empty tag",
         {{"status", 302}, {"headers", {{"Location", "https://github.com/x/releases/tag/"}}}, {"text", ""}},
         "engine update: fallback location names no release tag"},
    };
    for (const auto& c : cases) {
        world.server.set_routes({{kApiPath, {{"status", 500}, {"text", "down"}}}, {kPagePath, c.page}});
        auto [status, err] = check("2024.12.06");
        // The API failure is still logged, but the fallback failure appears only in status.error,
        // not on standard error.
        EXPECT_EQ(err, "[engine] engine update: api status 500 Internal Server Error\n") << c.name;
        EXPECT_EQ(status.error, c.error) << c.name;
        EXPECT_EQ(status.latest, std::nullopt) << c.name;
        EXPECT_EQ(status.release_url, std::nullopt) << c.name;
        EXPECT_FALSE(status.update_available) << c.name;
        // The current version is kept even though the check failed.
        EXPECT_EQ(status.current, "2024.12.06") << c.name;
    }
}

TEST(EngineReleaseCheck, NightlyChannelAndUnreachableHosts) {
    // Only the exact word nightly selects the nightly channel. Any other letter case or any added
    // space means stable.
    EXPECT_EQ(engine_channel_from_setting("nightly"), EngineChannel::nightly);
    EXPECT_EQ(engine_channel_from_setting("Nightly"), EngineChannel::stable);
    EXPECT_EQ(engine_channel_from_setting(" nightly"), EngineChannel::stable);

    ToolWorld world;
    world.server.set_routes(
        {{"/repos/yt-dlp/yt-dlp-nightly-builds/releases/latest", release_json("2025.01.15.232711")}});
    auto nightly = check("2025.01.15", EngineChannel::nightly).status;
    EXPECT_EQ(nightly.channel, "nightly");
    EXPECT_TRUE(nightly.update_available);

    // Both base addresses point at a port that refuses connections. The API failure is logged, and
    // the fallback failure becomes the error.
    const test_support::RefusingPort refusing;
    const std::string nowhere = "https://127.0.0.1:" + std::to_string(refusing.port());
    test_support::ScopedEnv closed("VEXA_GITHUB_API_BASE", nowhere);
    test_support::ScopedEnv closed_web("VEXA_GITHUB_BASE", nowhere);
    auto [status, err] = check("2025.01.15");
    EXPECT_TRUE(err.starts_with("[engine] engine update: api request failed: ")) << err;
    ASSERT_TRUE(status.error);
    EXPECT_TRUE(status.error->starts_with("engine update: fallback request failed: ")) << *status.error;
}

TEST(EngineReleaseCheck, StartupCheckEmitsTheStatusOnce) {
    ToolWorld world;
    // The engine found now reports the older version, which the startup check compares with the
    // published tag.
    world.write_tool(world.dir / "old-engine", "2024.12.06");
    world.server.set_routes({{kApiPath, release_json("2025.01.15")}});
    testing::internal::CaptureStderr();
    world.run(
        startup_engine_check(world.app, "stable", ResolvedProxy::direct(), std::chrono::milliseconds(0)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[engine] engine update available: 2024.12.06 -> 2025.01.15\n");
    auto emitted = world.app.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "engine:update-checked");
    auto payload = emitted[0].payload;
    // checkedAt depends on the clock, so it is zeroed before the whole payload text is compared,
    // which also fixes key order and the null error.
    payload["checkedAt"] = 0;
    EXPECT_EQ(
        write_json(payload),
        R"({"channel":"stable","current":"2024.12.06","latest":"2025.01.15","updateAvailable":true,)"
        R"("publishedAt":"2025-01-15T23:27:11Z","releaseUrl":"https://github.com/yt-dlp/yt-dlp/releases/tag/2025.01.15",)"
        R"("checkedAt":0,"error":null})");
}

}  // namespace
}  // namespace vexa
