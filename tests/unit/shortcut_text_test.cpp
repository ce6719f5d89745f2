/*
 * Checks shortcut_to_accelerator, which turns a shortcut such as Ctrl+Alt+N into modifiers in
 * angle brackets followed by a key name. Valid cases show that modifiers are matched without
 * regard to case, blanks around parts are ignored, modifier order is kept and letter keys are
 * lowered. Refused cases must give a description that quotes the offending part in backticks.
 */
#include "lib/shortcut_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vexa {
namespace {

struct AcceleratorCase {
    const char* shortcut;
    const char* accelerator;
};

// CmdOrCtrl and Control both become Control, and Control+Ctrl collapses into one. Named keys such
// as Enter and PageDown take their accelerator spelling.
const AcceleratorCase kValid[] = {
    {"Ctrl+Alt+N", "<Control><Alt>n"},
    {"ctrl+shift+F5", "<Control><Shift>F5"},
    {"Alt+Space", "<Alt>space"},
    {"CmdOrCtrl+K", "<Control>k"},
    {"Super+1", "<Super>1"},
    {" Ctrl + Alt + N ", "<Control><Alt>n"},
    {"Shift+Ctrl+F12", "<Shift><Control>F12"},
    {"Control+Ctrl+Q", "<Control>q"},
    {"Alt+Enter", "<Alt>Return"},
    {"Ctrl+PageDown", "<Control>Page_Down"},
};

TEST(ShortcutToAccelerator, TranslatesModifiersAndKey) {
    for (const auto& c : kValid) {
        SCOPED_TRACE(c.shortcut);
        auto accelerator = shortcut_to_accelerator(c.shortcut);
        ASSERT_TRUE(accelerator) << accelerator.error();
        EXPECT_EQ(*accelerator, c.accelerator);
    }
}

struct RefusedCase {
    const char* shortcut;
    const char* named_in_description;  // the part the description must point at
};

// A key without a modifier, a modifier in the key position, and F25 are all refused. Where the key
// part is empty, the description quotes an empty part; in Ctrl+N+M the N is the part named.
const RefusedCase kInvalid[] = {
    {"", ""},
    {"N", "N"},
    {"Ctrl+", ""},
    {"Ctrl+Foo", "Foo"},
    {"Hyper+N", "Hyper"},
    {"Ctrl+Alt", "Alt"},
    {"Ctrl+F25", "F25"},
    {"Ctrl+N+M", "N"},
    {"Ctrl++", ""},
};

TEST(ShortcutToAccelerator, RefusesWhatDoesNotParseWithADescription) {
    for (const auto& c : kInvalid) {
        SCOPED_TRACE(c.shortcut);
        auto accelerator = shortcut_to_accelerator(c.shortcut);
        // The streamed accelerator is only evaluated when the call unexpectedly succeeded.
        ASSERT_FALSE(accelerator) << *accelerator;
        EXPECT_FALSE(accelerator.error().empty());
        EXPECT_NE(accelerator.error().find(std::string("`") + c.named_in_description + "`"),
                  std::string::npos)
            << accelerator.error();
    }
}

}  // namespace
}  // namespace vexa
