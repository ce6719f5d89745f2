/*
 * Checks the checksum helpers for downloaded assets. sha256_hex gives lower-case hex,
 * find_listed_digest picks one asset's digest from a list, find_single_file_digest also accepts a
 * lone digest, and digest_mismatch reports a difference. kLower and kUpper hold the same digits in
 * two cases and kOther differs from both. Each result therefore shows which line was picked and
 * that the digest is returned in lower case.
 */
#include "infrastructure/install/sums_file.h"

#include <gtest/gtest.h>

#include "infrastructure/install/sha256.h"

namespace vexa {
namespace {

const std::string kLower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kOther = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff";

TEST(Sha256, DigestsAsLowerCaseHex) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SumsFile, ListedDigestIsPickedByTheAssetName) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> digest;
    };
    // A line is 64 hex digits, a blank or tab, an optional star, then the name. The first
    // well-formed line for the name wins and a malformed one before it is skipped. The name is
    // matched ignoring ASCII case only, and text after it is ignored.
    const Case cases[] = {
        {"two blanks", kLower + "  yt-dlp_linux\n", kLower},
        {"upper case and star", kUpper + " *yt-dlp_linux\r\n", kLower},
        {"several assets", kOther + "  yt-dlp\n" + kLower + "  yt-dlp_linux\n" + kOther + "  yt-dlp.exe\n",
         kLower},
        {"first good line wins",
         "abc  yt-dlp_linux\n" + kLower + "  yt-dlp_linux\n" + kOther + "  yt-dlp_linux\n", kLower},
        {"other asset only", kLower + "  yt-dlp_linux.zip\n", std::nullopt},
        {"name in capitals", kLower + "  YT-DLP_LINUX\n", kLower},
        {"name in mixed case", kLower + "  Yt-Dlp_Linux\n", kLower},
        {"a non-ASCII letter is not a case of another", kLower + "  yt-dlp_lınux\n", std::nullopt},
        {"63 digits", kLower.substr(1) + "  yt-dlp_linux\n", std::nullopt},
        {"non-hex digit", "g" + kLower.substr(1) + "  yt-dlp_linux\n", std::nullopt},
        {"digest alone", kLower + "\n", std::nullopt},
        {"tab separated, trailing text", kLower + "\tyt-dlp_linux extra\n", kLower},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_listed_digest(c.text, "yt-dlp_linux"), c.digest) << c.name;
}

TEST(SumsFile, SingleFileDigestAcceptsABareDigestButNotAnAmbiguousList) {
    const std::string asset = "deno-x86_64-unknown-linux-gnu.zip";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> digest;
    };
    // A bare digest counts, even after a heading line. Once lines name assets, only a line naming
    // ours counts. 65 digits are refused; a digest glued to a byte-order mark is not found, but
    // one after a no-break space is.
    const Case cases[] = {
        {"hex and name", kLower + "  " + asset + "\n", kLower},
        {"bare digest", kUpper, kLower},
        {"bare digest with line end", kLower + "\n", kLower},
        {"heading line first", "Algorithm : SHA256\nHash      : " + kUpper + "\n", kLower},
        {"list naming ours", kOther + "  other.zip\n" + kLower + "  " + asset + "\n", kLower},
        {"list naming others only", kOther + "  other.zip\n" + kLower + "  third.zip\n", std::nullopt},
        {"only a name", asset + "\n", std::nullopt},
        {"65 digits", kLower + "0", std::nullopt},
        {"glued to a byte-order mark", "\xEF\xBB\xBF" + kLower, std::nullopt},
        {"after no-break space", "\xC2\xA0" + kLower, kLower},
    };
    for (const auto& c : cases) EXPECT_EQ(find_single_file_digest(c.text, asset), c.digest) << c.name;
}

TEST(SumsFile, MismatchNamesExpectedThenActual) {
    // A match gives no value; otherwise the text names the expected digest first and the one
    // computed from the data second.
    EXPECT_EQ(digest_mismatch(sha256_hex("abc"), "abc"), std::nullopt);
    EXPECT_EQ(
        digest_mismatch(kLower, "abc"),
        "expected " + kLower + ", got ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vexa
