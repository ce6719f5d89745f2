#include "lib/clipboard_text.h"

#include <gtest/gtest.h>

#include <string>

#include "models/text.h"

namespace vexa {
namespace {

constexpr std::size_t kCap = kMaxClipboardTextBytes;
const std::string kHan = "\xE9\x93\xBE";          // 链, three bytes
const std::string kEmoji = "\xF0\x9F\x8E\xAC";    // U+1F3AC, four bytes
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
const std::string kLink = "https://a.test/v?id=1";

std::string filler(std::size_t bytes) { return std::string(bytes, 'x'); }

struct PageTextCase {
    const char* name;
    std::string clipboard;
    std::string given;
};

TEST(ClipboardTextForPage, GivesTheTextWholeUpToTheCap) {
    const PageTextCase cases[] = {
        {"nothing", "", ""},
        // Trimming and the several-links rule are the page's.
        {"blanks and line ends stay", " \t" + kLink + "\r\n", " \t" + kLink + "\r\n"},
        {"several lines", kLink + "\n" + kLink, kLink + "\n" + kLink},
        {"CJK and emoji", kHan + kEmoji, kHan + kEmoji},
        {"exactly the cap", filler(kCap), filler(kCap)},
        {"a character that ends at the cap", filler(kCap - 3) + kHan, filler(kCap - 3) + kHan},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clipboard_text_for_page(c.clipboard), c.given);
    }
}

TEST(ClipboardTextForPage, ReplacesBytesThatAreNotUtf8) {
    const PageTextCase cases[] = {
        {"a Latin-1 byte", "caf\xE9", "caf" + kReplacement},
        {"a lone continuation byte", "a\x80!", "a" + kReplacement + "!"},
        {"a character cut short at the end", "x" + kHan.substr(0, 2), "x" + kReplacement},
        {"an overlong slash", "\xC0\xAF", kReplacement + kReplacement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clipboard_text_for_page(c.clipboard), c.given);
    }
}

TEST(ClipboardTextForPage, CutsALongerTextAtACharactersBoundary) {
    const PageTextCase cases[] = {
        {"one byte over", filler(kCap + 1), filler(kCap)},
        {"far over", kLink + filler(8 * kCap), kLink + filler(kCap - kLink.size())},
        // The character across the cap goes whole, and no replacement takes its place.
        {"CJK across the cap by one", filler(kCap - 2) + kHan, filler(kCap - 2)},
        {"CJK across the cap by two", filler(kCap - 1) + kHan + "x", filler(kCap - 1)},
        {"emoji across the cap", filler(kCap - 1) + kEmoji, filler(kCap - 1)},
        {"emoji across the cap by three", filler(kCap - 3) + kEmoji + kEmoji, filler(kCap - 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clipboard_text_for_page(c.clipboard), c.given);
    }
}

TEST(ClipboardTextForPage, StaysWithinTheCapWhenReplacementsLengthenIt) {
    // Each lone byte becomes three: the replaced start is cut again.
    const std::string bytes(kCap + 10, '\xFF');
    const std::string given = clipboard_text_for_page(bytes);
    EXPECT_LE(given.size(), kCap);
    EXPECT_GT(given.size(), kCap - kReplacement.size());
    EXPECT_TRUE(is_valid_utf8(given));
    EXPECT_EQ(given.substr(0, 6), kReplacement + kReplacement);

    // A run of continuation bytes at the cap is no character: it is not
    // backed out of whole, its bytes are replaced.
    const std::string run = filler(kCap - 8) + std::string(16, '\x80');
    EXPECT_EQ(clipboard_text_for_page(run), filler(kCap - 8) + kReplacement + kReplacement);
}

}  // namespace
}  // namespace vexa
