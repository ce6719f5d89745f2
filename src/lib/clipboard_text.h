#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexa {

// Most bytes of the desktop clipboard's text that the page is given. A link
// is at most kMaxLinkBytes (16 KiB), so this keeps a link with any blanks
// around it, and a list of thousands of links whole (the page refuses a text
// of several links and says how many it holds). A clipboard can hold far
// more, and every byte given to the page is copied into its reply and its
// script engine.
inline constexpr std::size_t kMaxClipboardTextBytes = 1024 * 1024;

// The clipboard's text as the page is given it: ill-formed UTF-8 replaced
// with U+FFFD, and a text longer than kMaxClipboardTextBytes cut to its
// longest start of at most that many bytes that ends at a character's
// boundary. Only the start of a longer text is looked at or copied.
std::string clipboard_text_for_page(std::string_view text);

}  // namespace vexa
