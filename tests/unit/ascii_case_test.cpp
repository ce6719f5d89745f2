/*
 * Table-driven checks that ascii_lower folds only the bytes A to Z and keeps every other byte,
 * that ascii_iequals matches strings that differ only in ASCII letter case in either argument
 * order, and that http_status_text gives the code followed by its reason phrase or by "<unknown
 * status code>". SCOPED_TRACE tags each row so that a failure names the row that broke.
 */
#include <gtest/gtest.h>

#include <string>

#include "infrastructure/http/http_status_text.h"
#include "models/text.h"

namespace vexa {
namespace {

struct LowerCase {
    const char* name;
    std::string input;
    std::string lowered;
};

// The range-edge row puts '@', '[', '`' and '{' right beside 'A', 'Z', 'a' and 'z', so a bound
// that is off by one would change them.
const LowerCase kLowerCases[] = {
    {"letters", "MiXeD Case", "mixed case"},
    {"edges of the range", "@AZ[`az{", "@az[`az{"},
    // UTF-8 bytes never change, so a fold cannot cut or alter a character.
    {"non-ASCII letters stay", "ÄÖÜ ÀÉ Ω", "ÄÖÜ ÀÉ Ω"},
    {"Kelvin sign stays", "\xE2\x84\xAA", "\xE2\x84\xAA"},
    {"Latin-1 byte stays", "\xC0\xDE", "\xC0\xDE"},
    {"NUL and digits", std::string("A\0B9", 4), std::string("a\0b9", 4)},
};

TEST(AsciiLower, LowersOnlyAsciiLetters) {
    for (const auto& c : kLowerCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ascii_lower(c.input), c.lowered);
        // Each row's input must also match its lowered form case-insensitively, which ties the two
        // functions together.
        EXPECT_TRUE(ascii_iequals(c.input, c.lowered));
    }
}

struct EqualsCase {
    const char* a;
    const char* b;
    bool equal;
};

const EqualsCase kEqualsCases[] = {
    {"Content-Length", "content-length", true},
    {"AUDIO ONLY", "audio only", true},
    {"", "", true},
    {"abc", "abcd", false},
    {"abcd", "abc", false},
    {"[", "{", false},  // differ by the same bit as a letter's case
    {"@", "`", false},
    {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: not an ASCII pair
};

TEST(AsciiIequals, ComparesIgnoringAsciiCaseOnly) {
    for (const auto& c : kEqualsCases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal);
        EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal);
    }
}

struct StatusCase {
    long status;
    const char* text;
};

// 299 lies in a known class yet has no name, and 0 and -1 show that the number is printed as
// given, sign included.
const StatusCase kStatusCases[] = {
    {200, "200 OK"},
    {404, "404 Not Found"},
    {407, "407 Proxy Authentication Required"},
    {451, "451 Unavailable For Legal Reasons"},
    {503, "503 Service Unavailable"},
    {511, "511 Network Authentication Required"},
    {299, "299 <unknown status code>"},
    {0, "0 <unknown status code>"},
    {-1, "-1 <unknown status code>"},
};

TEST(HttpStatusText, NamesTheStatusOrSaysItIsUnknown) {
    for (const auto& c : kStatusCases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(http_status_text(c.status), c.text);
    }
}

}  // namespace
}  // namespace vexa
