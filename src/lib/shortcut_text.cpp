/*
 * Turns a shortcut written as words joined by '+', such as "Ctrl+Shift+F5", into an accelerator
 * string, here "<Control><Shift>F5". Each part is trimmed and lowercased. Every part but the last
 * must be a modifier from one table. The last part must be a key: a letter or digit, a name from a
 * second table, or F1 to F24.
 */
#include "lib/shortcut_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "models/text.h"

namespace vexa {
namespace {

std::string_view modifier_for(const std::string& name) {
    static const std::array<std::pair<std::string_view, std::string_view>, 11> modifiers{{
        {"ctrl", "<Control>"},
        {"control", "<Control>"},
        {"cmdorctrl", "<Control>"},
        {"commandorcontrol", "<Control>"},
        {"alt", "<Alt>"},
        {"option", "<Alt>"},
        {"shift", "<Shift>"},
        {"super", "<Super>"},
        {"meta", "<Super>"},
        {"cmd", "<Super>"},
        {"command", "<Super>"},
    }};
    for (const auto& [word, accelerator] : modifiers)
        if (word == name) return accelerator;
    return {};
}

std::string key_for(const std::string& name) {
    // A single letter stays lowercased, as the caller made it: "Ctrl+A" gives "<Control>a".
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) return name;
    static const std::array<std::pair<std::string_view, std::string_view>, 20> named{{
        {"space", "space"},
        {"enter", "Return"},
        {"return", "Return"},
        {"tab", "Tab"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"minus", "minus"},
        {"plus", "plus"},
        {"equal", "equal"},
    }};
    for (const auto& [word, key] : named)
        if (word == name) return std::string(key);
    // Function keys: "f5" gives "F5", while "f0", "f25" and "f1x" give nothing. A name of four or
    // more characters is never read as a number.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int number = 0;
        for (char c : name.substr(1)) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return {};
            number = number * 10 + (c - '0');
        }
        if (number >= 1 && number <= 24) return fmt::format("F{}", number);
    }
    return {};
}

}  // namespace

tl::expected<std::string, std::string> shortcut_to_accelerator(std::string_view shortcut) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = shortcut.find('+', start);
        // When no '+' is left, the npos length takes the rest of the text. Only spaces are
        // trimmed, so "Ctrl + A" reads as "Ctrl" and "A".
        std::string_view part = shortcut.substr(start, end == std::string_view::npos ? end : end - start);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        parts.emplace_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A lone key such as "F5" yields one part and is refused.
    if (parts.size() < 2)
        return tl::unexpected(fmt::format("shortcut `{}` needs a modifier and a key", shortcut));

    std::string accelerator;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string_view modifier = modifier_for(ascii_lower(parts[i]));
        if (modifier.empty()) return tl::unexpected(fmt::format("unknown modifier `{}`", parts[i]));
        // A modifier already present is not added again, so "Ctrl+Control+A" gives a single
        // "<Control>".
        if (accelerator.find(modifier) == std::string::npos) accelerator += modifier;
    }
    std::string key = key_for(ascii_lower(parts.back()));
    if (key.empty()) return tl::unexpected(fmt::format("unknown key `{}`", parts.back()));
    return accelerator + key;
}

}  // namespace vexa
