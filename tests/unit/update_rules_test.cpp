/*
 * Tests the version comparison rules and the update records used by the updater. Version strings
 * follow semantic-versioning order and are parsed strictly, though surrounding blanks are trimmed.
 * Server releases, the cache and the pending-update record are read strictly from JSON and written
 * as fixed key-order JSON. An offered asset is validated in a fixed order before its URL is
 * resolved against the endpoint.
 */
#include <gtest/gtest.h>

#include <string>

#include "infrastructure/update/update_records.h"
#include "infrastructure/update/version_rules.h"

namespace vexa {
namespace {

// a and b are passed in that order; expected is the function's result.
struct PairCase {
    const char* a;
    const char* b;
    bool expected;
};

TEST(VersionRules, IsNewerVersion) {
    // "1.2.0" beats "1.2.0-beta.1" because a release outranks its prereleases. "beta.10" beats
    // "beta.2" because numeric identifiers compare as numbers. "1.2.0-1" loses to "alpha" because
    // numeric identifiers rank lower. "alpha.1" beats "alpha" because the longer identifier list
    // wins. Build metadata is ignored. A "v" prefix, two components, leading zeros, an empty
    // suffix or an unparsable side all give false.
    const PairCase cases[] = {
        {"1.2.0", "1.1.9", true},
        {"1.2.0", "1.2.0", false},
        {"1.2.0+build.5", "1.2.0", false},
        {"1.2.0", "1.2.0-beta.1", true},
        {"1.2.0-beta.2", "1.2.0-beta.10", false},
        {"1.2.0-beta.10", "1.2.0-beta.2", true},
        {"1.2.0-beta", "1.2.0-alpha.9", true},
        {"1.2.0-alpha.1", "1.2.0-alpha", true},
        {"1.2.0-1", "1.2.0-alpha", false},
        {"v1.3.0", "1.2.0", false},
        {" 1.3.0 ", "1.2.0", true},
        {"1.10.0", "1.9.0", true},
        {"1.3", "1.2.0", false},
        {"01.3.0", "1.2.0", false},
        {"1.3.0-01", "1.2.0", false},
        {"1.3.0", "garbage", false},
        {"1.3.0-", "1.2.0", false},
        {"1.3.0+", "1.2.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(is_newer_version(c.a, c.b), c.expected);
    }
}

TEST(VersionRules, IsBelowMinSupported) {
    // A blank, unparsable or two-part minimum gives false, as does an unparsable current version,
    // so a bad value never forces an update. "1.3.0-rc.1" is below "1.3.0".
    const PairCase cases[] = {
        {"1.2.0", "1.3.0", true},   {"1.3.0", "1.3.0", false}, {"1.3.0-rc.1", "1.3.0", true},
        {"1.2.0", "", false},       {"1.2.0", "   ", false},   {"1.2.0", "1.3", false},
        {"1.2.0", " 1.3.0 ", true}, {"bad", "1.3.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " min " + c.b);
        EXPECT_EQ(is_below_min_supported(c.a, c.b), c.expected);
    }
}

TEST(VersionRules, IsSafeVersion) {
    // The limit is 64 characters, so 65 is refused. Empty text, "." and "..", blanks, slashes and
    // backslashes are refused, while "-" and "+" are allowed.
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {".", false},
        {"..", false},
        {" 1.2.0", false},
        {"1.2/0", false},
        {"1.2\\0", false},
        {std::string(65, '1'), false},
        {std::string(64, '1'), true},
        {"1.2.0-rc.1+win64", true},
        {"1.2.0 beta", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(is_safe_version(text), expected);
    }
}

// 64 lowercase hex digits, the length of a SHA-256 digest in hex, used wherever the cases need a
// well-formed digest.
constexpr const char* kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(UpdateRecords, ReadsAReleaseWithDefaultsAndWritesEveryKey) {
    // Only version and asset are present: the unknown "extra" key is ignored and every other field
    // takes its default.
    auto info = read_server_release(R"({"version":"1.3.0","asset":{},"extra":[1,2]})");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->notes, "");
    EXPECT_EQ(info->min_supported, "");
    EXPECT_EQ(info->etag, "");
    EXPECT_FALSE(info->mandatory);
    EXPECT_FALSE(info->published_at);
    EXPECT_EQ(info->asset, UpdateAsset{});
    // Every key is written in a fixed order, including defaults, with an absent publishedAt
    // written as null.
    EXPECT_EQ(serialize_update_info(*info).dump(),
              R"({"version":"1.3.0","notes":"","publishedAt":null,"mandatory":false,"minSupported":"",)"
              R"("asset":{"name":"","size":0,"sha256":"","url":""},"etag":""})");
}

TEST(UpdateRecords, StrictReaderRefusesTheWholeRecord) {
    // Each text refuses the whole record: a missing version or asset, null where a string or
    // object is required, a duplicate key at either level, a negative, fractional or quoted size,
    // a wrong type, trailing text, or a non-object top level.
    const char* cases[] = {
        R"({"asset":{}})",
        R"({"version":"1.3.0"})",
        R"({"version":"1.3.0","asset":{},"notes":null})",
        R"({"version":"1.3.0","asset":null})",
        R"({"version":"1.3.0","version":"1.4.0","asset":{}})",
        R"({"version":"1.3.0","asset":{"size":1,"size":2}})",
        R"({"version":"1.3.0","asset":{"size":-1}})",
        R"({"version":"1.3.0","asset":{"size":1.5}})",
        R"({"version":"1.3.0","asset":{"size":"10"}})",
        R"({"version":"1.3.0","asset":{},"mandatory":"yes"})",
        R"({"version":1.3,"asset":{}})",
        R"({"version":"1.3.0","asset":{}} trailing)",
        R"([])",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(read_server_release(text));
    }
    auto named = read_server_release("[]");
    EXPECT_NE(named.error().find("struct ServerRelease"), std::string::npos) << named.error();
    // Surrounding whitespace is accepted, and publishedAt may be null.
    EXPECT_TRUE(read_server_release(R"(  {"version":"1.3.0","asset":{},"publishedAt":null}  )"));
}

TEST(UpdateRecords, CacheRoundTripsInItsPrettyForm) {
    UpdateCache cache{"https://127.0.0.1:1", "stable", "\"e1\"", 1700000000, std::nullopt};
    std::string text = update_cache_text(cache);
    // The cache is written with two-space indentation, and the quotes inside the etag are escaped.
    EXPECT_EQ(text,
              "{\n  \"endpoint\": \"https://127.0.0.1:1\",\n  \"channel\": \"stable\",\n"
              "  \"etag\": \"\\\"e1\\\"\",\n  \"lastCheck\": 1700000000,\n  \"release\": null\n}");
    auto back = read_update_cache_text(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, cache);
    // A negative lastCheck is refused, and so is a release without a version, which shows the
    // release rules apply inside the cache too.
    EXPECT_FALSE(read_update_cache_text(R"({"lastCheck":-5})"));
    EXPECT_FALSE(read_update_cache_text(R"({"release":{"asset":{}}})"));
    EXPECT_FALSE(read_update_cache_text("not json"));
}

TEST(UpdateRecords, PendingRecordNeedsAllFourKeys) {
    PendingUpdate record{"1.4.0", "/data/updates/1.4.0/vexa-gui-setup-1.4.0", "0.2.1", 1700000000};
    std::string text = pending_update_text(record);
    EXPECT_EQ(text,
              "{\n  \"version\": \"1.4.0\",\n  \"installer\": \"/data/updates/1.4.0/vexa-gui-setup-1.4.0\",\n"
              "  \"previousVersion\": \"0.2.1\",\n  \"startedAt\": 1700000000\n}");
    EXPECT_EQ(read_pending_update_text(text), record);
    // Without startedAt the record is refused, because all four keys are required.
    EXPECT_FALSE(read_pending_update_text(R"({"version":"1","installer":"x","previousVersion":"0"})"));
}

struct AssetCase {
    const char* name;
    UpdateAsset asset;
    // Holds the resolved URL when ok is true, otherwise the error message.
    std::string expected;  // the resolved URL, or the error message
    bool ok;
};

TEST(UpdateRecords, OfferedAssetIsValidatedInOrder) {
    const std::string endpoint = "https://updates.test";
    const AssetCase cases[] = {
        {"absolute", {"setup", 5, kDigest, "https://cdn.test/a"}, "https://cdn.test/a", true},
        {"trimmed",
         {"", 5, std::string("  ") + kDigest + " ", "  https://cdn.test/a \n"},
         "https://cdn.test/a",
         true},
        {"upper-case digest",
         {"", 5, "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", "/a/b"},
         "https://updates.test/a/b",
         true},
        {"size first", {"../x", 0, "zz", "http://x"}, "更新包大小非法（0 字节）", false},
        {"digest short", {"", 5, "abc", "https://x"}, "更新包 SHA-256 格式非法，已拒绝下载", false},
        {"digest not hex",
         {"", 5, std::string(64, 'g'), "https://x"},
         "更新包 SHA-256 格式非法，已拒绝下载",
         false},
        {"slash in name", {"a/b", 5, kDigest, "https://x"}, "更新包文件名不安全：a/b", false},
        {"backslash in name", {"a\\b", 5, kDigest, "https://x"}, "更新包文件名不安全：a\\b", false},
        {"dots in name", {"a..b", 5, kDigest, "https://x"}, "更新包文件名不安全：a..b", false},
        {"http", {"", 5, kDigest, "http://x/a"}, "更新包地址格式不受支持：http://x/a", false},
        {"capital scheme", {"", 5, kDigest, "HTTPS://x/a"}, "更新包地址格式不受支持：HTTPS://x/a", false},
        {"relative", {"", 5, kDigest, "a/b"}, "更新包地址格式不受支持：a/b", false},
        {"empty", {"", 5, kDigest, ""}, "更新包地址格式不受支持：", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = resolve_offered_asset_url(c.asset, endpoint);
        if (c.ok) {
            ASSERT_TRUE(url) << url.error().message;
            EXPECT_EQ(*url, c.expected);
        } else {
            ASSERT_FALSE(url);
            // Every failure shares this code and carries no detail.
            EXPECT_EQ(url.error().code, "update_asset_invalid");
            EXPECT_EQ(url.error().message, c.expected);
            EXPECT_FALSE(url.error().detail);
        }
    }
    // A root-relative URL is valid, but joined to a plain-HTTP endpoint it is refused with its own
    // message.
    auto plain_endpoint = resolve_offered_asset_url({"", 5, kDigest, "/a"}, "http://updates.test");
    ASSERT_FALSE(plain_endpoint);
    EXPECT_EQ(plain_endpoint.error().message, "更新包地址必须是 HTTPS，已拒绝明文下载");
}

TEST(UpdateRecords, EntityTagMustBeVisibleAscii) {
    // Quotes and the "W/" weak prefix pass, while CR, LF, spaces and non-ASCII bytes fail.
    EXPECT_TRUE(is_visible_ascii("\"abc\""));
    EXPECT_TRUE(is_visible_ascii("W/\"abc\""));
    EXPECT_FALSE(is_visible_ascii("\"a\"\r\nX-Evil: 1"));
    EXPECT_FALSE(is_visible_ascii("\"a b\""));
    EXPECT_FALSE(is_visible_ascii("\"\xC3\xA9\""));
}

TEST(UpdateRecords, DigestComparisonTrimsAndIgnoresCase) {
    std::string upper = " 0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF\n";
    EXPECT_TRUE(digest_matches(upper, kDigest));
    // Dropping one character fails, so trimming never makes a 63-digit value match.
    EXPECT_FALSE(digest_matches(std::string(kDigest).substr(1), kDigest));
}

}  // namespace
}  // namespace vexa
