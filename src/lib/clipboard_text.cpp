#include "lib/clipboard_text.h"

#include "models/text.h"

namespace vexa {
namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The first `limit` bytes of `text`, less the start of a character cut at
// the limit (at most three bytes): the cut leaves no broken character, while
// bytes that were never UTF-8 stay to be replaced.
std::string_view raw_start(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    for (int step = 0; step < 3 && cut > 0 && is_continuation(text[cut]); ++step) --cut;
    return text.substr(0, cut);
}

}  // namespace

std::string clipboard_text_for_page(std::string_view text) {
    // A replacement character is longer than the byte it stands for: cut again.
    std::string kept = replace_invalid_utf8(raw_start(text, kMaxClipboardTextBytes));
    if (kept.size() > kMaxClipboardTextBytes) kept.resize(utf8_prefix(kept, kMaxClipboardTextBytes).size());
    return kept;
}

}  // namespace vexa
