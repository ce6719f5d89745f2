/*
 * Checks two text helpers. trim_unicode_space strips Unicode White_Space from both ends of UTF-8
 * text, and is_valid_utf8 accepts only well-formed UTF-8. Inputs are written as raw bytes and each
 * case is named, so a failure is traced by its name.
 */
#include <gtest/gtest.h>

#include <string>

#include "models/text.h"

// Replacement of ill-formed sequences is covered through the line splitter
// (process_lines_test.cpp); these are the two helpers that settings and
// environment values go through.

namespace vexa {
namespace {

struct TrimCase {
    const char* name;
    std::string input;
    std::string trimmed;
};

// Trimming works by code point, not by byte. Multi-byte spaces at the ends are removed, inner ones
// stay, and text made only of spaces becomes empty. Characters outside White_Space are kept even
// when they look blank.
const TrimCase kTrimCases[] = {
    {"nothing", "", ""},
    {"ASCII blanks", " \t\r\n\v\fa b\t ", "a b"},
    {"only blanks", " \xE3\x80\x80\xC2\xA0 ", ""},
    {"no-break and ideographic spaces", "\xC2\xA0\xE3\x80\x80路径\xE3\x80\x80\xC2\xA0", "路径"},
    {"next line, en quad, line separator", "\xC2\x85\xE2\x80\x80x\xE2\x80\xA8", "x"},
    {"inner blanks stay", "a\xE3\x80\x80 b", "a\xE3\x80\x80 b"},
    // Not White_Space: zero-width space, Mongolian vowel separator, byte-order mark.
    {"zero-width space stays", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
    {"vowel separator stays", "\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
    {"byte-order mark stays", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
};

TEST(TrimUnicodeSpace, RemovesWhiteSpaceAtBothEnds) {
    for (const auto& c : kTrimCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_unicode_space(c.input), c.trimmed);
    }
}

struct Utf8Case {
    const char* name;
    std::string input;
    bool valid;
};

// An embedded NUL is valid, so the length comes from the std::string rather than a terminator.
// Overlong forms, surrogates, values past the largest code point and a sequence cut short at the
// end are all invalid.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", true},
    {"ASCII with NUL", std::string("a\0b", 3), true},
    {"two to four bytes", "\xC3\xA9\xE4\xB8\x8B\xF0\x9F\x98\x80", true},
    {"largest code point", "\xF4\x8F\xBF\xBF", true},
    {"stray continuation", "a\x80", false},
    {"overlong", "\xC0\xAF", false},
    {"overlong three bytes", "\xE0\x80\xAF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"truncated at the end", "ok\xE4\xB8", false},
    {"invalid lead byte", "\xFF", false},
};

TEST(IsValidUtf8, AcceptsOnlyWellFormedText) {
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.input), c.valid);
    }
}

}  // namespace
}  // namespace vexa
