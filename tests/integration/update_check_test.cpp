/*
 * Drives check_for_update against a scripted update service and checks what is requested, what is
 * offered, and what lands in the cache file state.json. Each test scripts the service's answers
 * with script(), runs checks through block_on, then inspects the recorded requests, the manager's
 * latest release and the stored cache. Conditional requests depend on that cache: a stored ETag is
 * sent back as If-None-Match unless the check is forced, and a 304 is answered with the cached
 * release.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infrastructure/update/update_records.h"
#include "services/update/check_for_update.h"
#include "support/update_world.h"

namespace vexa {
namespace {

using json = nlohmann::json;
using test_support::read_file;
using ::testing::HasSubstr;

// Sixty-four hex digits, the form of a sha256, given as the asset's digest in every scripted
// release.
constexpr const char* kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The asset url is relative by default; the first test expects it to come back resolved against
// endpoint().
json release_body(const std::string& version, const std::string& url = "/files/setup") {
    return json{{"version", version},
                {"notes", "更快"},
                {"publishedAt", "2026-01-02T03:04:05Z"},
                {"minSupported", "0.1.0"},
                {"asset", {{"name", "vexa-gui-setup"}, {"size", 12}, {"sha256", kDigest}, {"url", url}}}};
}

// Wraps a body in a scripted 200 answer; headers are given as a list of name/value pairs.
json ok(const json& body, const std::string& etag = "\"r1\"") {
    return json{
        {"status", 200}, {"headers", json::array({json::array({"ETag", etag})})}, {"body", body.dump()}};
}

class UpdateCheckTest : public test_support::UpdateWorld {
  protected:
    // Runs one check to completion on the fixture's runtime with a direct proxy; force is passed
    // through and, as the tests show, drops If-None-Match.
    Result<AppUpdateCheck> check(bool force = false) {
        return runtime_.block_on(check_for_update(app_, manager_, ResolvedProxy::direct(), force));
    }
    std::filesystem::path state() const { return updates() / "state.json"; }
};

TEST_F(UpdateCheckTest, OffersANewerReleaseAndStoresTheCacheByteForByte) {
    script(json::array({ok(release_body("0.3.0"))}));
    auto result = check();
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->update);
    EXPECT_EQ(result->update->asset.url, endpoint() + "/files/setup");
    EXPECT_EQ(result->update->etag, "\"r1\"");
    EXPECT_FALSE(result->update->mandatory);
    EXPECT_EQ(manager_->latest_release(), result->update);

    auto requests = service_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/api/v1/apps/vexa-gui/releases/latest?channel=stable");
    // 0.2.1 is the version the fixture presents as current, so 0.3.0 counts as newer and a 0.2.1
    // release later counts as the same.
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "vexa-gui/0.2.1");
    EXPECT_FALSE(requests[0]["headers"].contains("If-None-Match"));

    UpdateCache expected{endpoint(), "stable", "\"r1\"", std::nullopt, result->update};
    auto stored = read_update_cache_text(read_file(state()));
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->last_check);
    // last_check is set during the check, so it is copied from what was stored before the whole
    // text is compared byte for byte.
    expected.last_check = stored->last_check;
    EXPECT_EQ(read_file(state()), update_cache_text(expected));
    EXPECT_THAT(read_file(state()),
                HasSubstr("{\n  \"endpoint\": \"" + endpoint() + "\",\n  \"channel\": \"stable\","));
}

TEST_F(UpdateCheckTest, NotModifiedSendsTheStoredTagAndOffersTheCachedRelease) {
    // The second answer is a bare 304 with no body, so after the release is cleared from the
    // manager, the offer can only come from the cache the first check wrote.
    script(json::array({ok(release_body("0.4.0")), json{{"status", 304}}}));
    ASSERT_TRUE(check());
    manager_->set_latest_release(std::nullopt);  // as after a restart: only the cache knows it
    auto again = check();
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(again->update);
    EXPECT_EQ(again->update->version, "0.4.0");
    auto requests = service_requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["headers"]["If-None-Match"], "\"r1\"");

    // Forced: no tag, whatever the cache holds.
    script(json::array({ok(release_body("0.4.0"), "\"r2\"")}));
    ASSERT_TRUE(check(true));
    EXPECT_FALSE(service_requests()[2]["headers"].contains("If-None-Match"));
}

TEST_F(UpdateCheckTest, ATagThatIsNotVisibleAsciiIsNotKept) {
    // A tab inside the header value would otherwise be replayed in If-None-Match.
    script(json::array({ok(release_body("0.4.0"), "\"a\tb\"")}));
    auto result = check();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->update->etag, "");
}

TEST_F(UpdateCheckTest, NotFoundClearsTheOfferAndTheTag) {
    script(json::array({ok(release_body("0.4.0")), json{{"status", 404}}}));
    ASSERT_TRUE(check());
    auto result = check();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->update);
    EXPECT_FALSE(manager_->latest_release());
    auto cache = read_update_cache_text(read_file(state()));
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->etag, "");
    EXPECT_FALSE(cache->release);
}

TEST_F(UpdateCheckTest, ThreeServiceErrorsFailAfterTheWaitsAndWriteNothing) {
    script(json::array({json{{"status", 503}}}));
    auto started = std::chrono::steady_clock::now();
    auto result = check();
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "update_check_failed");
    EXPECT_EQ(result.error().message, "检查更新失败：HTTP 503 Service Unavailable");
    // A single 503 is scripted, yet it answers all three attempts; the elapsed time of at least
    // six seconds shows that the retries waited between attempts.
    EXPECT_GE(took, std::chrono::seconds(6));
    EXPECT_EQ(service_requests().size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(state()));
    EXPECT_FALSE(manager_->latest_release());
}

// A 503 is retried, so the second attempt gets the release: two requests in all.
TEST_F(UpdateCheckTest, AServiceErrorThenAnAnswerSucceeds) {
    script(json::array({json{{"status", 503}}, ok(release_body("0.4.0"))}));
    auto result = check();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->update);
    EXPECT_EQ(service_requests().size(), 2u);
}

// Unlike 503, a 403 is not retried: one request, then the failure.
TEST_F(UpdateCheckTest, OtherStatusFailsAtOnce) {
    script(json::array({json{{"status", 403}}}));
    auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "检查更新失败：HTTP 403 Forbidden");
    EXPECT_EQ(service_requests().size(), 1u);
}

// The redirect target is plain http; it is refused before any request reaches the plain origin.
TEST_F(UpdateCheckTest, ARedirectToHttpFailsAndReachesNothing) {
    script(json::array({json{{"status", 302},
                             {"headers", json::array({json::array({"Location", plain_origin() + "/x"})})}}}));
    auto result = check();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "更新检查被重定向到非 HTTPS 地址，已拒绝");
    EXPECT_EQ(service_requests().size(), 1u);
    EXPECT_TRUE(plain_requests().empty());
}

// The endpoint itself is checked: a plain origin gets the same refusal as a redirect, and a value
// of only spaces counts as unconfigured; neither sends a request.
TEST_F(UpdateCheckTest, APlainOrEmptyEndpointSendsNothing) {
    {
        test_support::ScopedEnv plain("VEXA_UPDATE_ENDPOINT", plain_origin());
        auto result = check();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "更新检查被重定向到非 HTTPS 地址，已拒绝");
    }
    {
        test_support::ScopedEnv none("VEXA_UPDATE_ENDPOINT", "  ");
        auto result = check();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, kUpdateUnconfigured);
    }
    EXPECT_TRUE(plain_requests().empty());
    EXPECT_TRUE(service_requests().empty());
}

TEST_F(UpdateCheckTest, AFailedCacheWriteStillAnswersTheCheck) {
    // A directory in the temporary file's place makes every write of the cache fail.
    std::filesystem::create_directories(updates() / "state.tmp" / "occupied");
    script(json::array({ok(release_body("0.4.0"))}));
    auto result = check();
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->update);
    EXPECT_EQ(result->update->version, "0.4.0");
    EXPECT_EQ(manager_->latest_release(), result->update);
    // The cache file never appears, yet the answer and the manager's release are as they would be
    // after a successful write.
    EXPECT_FALSE(std::filesystem::exists(state()));
}

// A release equal to the current version offers nothing but still stores its tag; an invalid asset
// fails; a minSupported above the current version marks the offer as mandatory.
TEST_F(UpdateCheckTest, OlderInvalidOrMandatoryReleases) {
    script(json::array({ok(release_body("0.2.1"))}));
    auto same = check();
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->update);
    EXPECT_EQ(read_update_cache_text(read_file(state()))->etag, "\"r1\"");

    json bad = release_body("0.5.0");
    bad["asset"]["size"] = 0;
    bad["asset"]["sha256"] = "nope";
    script(json::array({ok(bad)}));
    auto invalid = check(true);
    ASSERT_FALSE(invalid);
    // Both the size and the digest are invalid here, and the error names the size.
    EXPECT_EQ(invalid.error().message, "更新包大小非法（0 字节）");

    json urgent = release_body("0.5.0", "https://127.0.0.1:1/x");
    urgent["minSupported"] = "0.5.0";
    script(json::array({ok(urgent)}));
    auto mandatory = check(true);
    ASSERT_TRUE(mandatory);
    EXPECT_TRUE(mandatory->update->mandatory);
}

}  // namespace
}  // namespace vexa
