/*
 * Normalises the optional texts that saving and loading share: trimmed, and absent when blank.
 */
#include "services/settings/settings_rules.h"

#include "models/text.h"

namespace vexa {

std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = trim_unicode_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace vexa
