#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// The values a setting may take. Loading keeps a stored value only when it
// passes these, and saving refuses one that does not; fixed choices are
// compared byte for byte (no trimming, no case folding).
inline constexpr std::array<std::string_view, 4> kPresetChoices{"best", "audio", "mp4-720", "mp4-1080"};
inline constexpr std::array<std::string_view, 3> kThemeChoices{"dark", "light", "system"};
inline constexpr std::array<std::string_view, 3> kProxyModeChoices{"none", "system", "manual"};
inline constexpr std::array<std::string_view, 2> kEngineChannelChoices{"stable", "nightly"};

inline constexpr std::uint8_t kMinConcurrency = 1;
inline constexpr std::uint8_t kMaxConcurrency = 5;
inline constexpr std::uint8_t kMinConcurrentFragments = 1;
inline constexpr std::uint8_t kMaxConcurrentFragments = 10;

// The longest text each setting may hold, in bytes of UTF-8. Every download
// passes them to yt-dlp as arguments, and the system refuses an argument
// longer than 128 KiB ("Argument list too long"): a path needs no more than
// the system's PATH_MAX, the other texts are far above any real value.
// Saving refuses a longer text; loading drops one stored by an older build.
inline constexpr std::size_t kMaxPathSettingBytes = 4096;  // downloadDir, ffmpegPath, cookiesFile
inline constexpr std::size_t kMaxOutputTemplateBytes = 4096;
inline constexpr std::size_t kMaxProxyBytes = 2048;
inline constexpr std::size_t kMaxCookiesFromBrowserBytes = 4096;  // may name a profile's folder
inline constexpr std::size_t kMaxRateLimitBytes = 64;
inline constexpr std::size_t kMaxImpersonateBytes = 256;
inline constexpr std::size_t kMaxShortcutBytes = 64;

// Without it yt-dlp cannot tell the file's extension.
inline constexpr std::string_view kOutputTemplateExtension = "%(ext)s";

template <std::size_t N>
bool is_one_of(std::string_view value, const std::array<std::string_view, N>& choices) {
    for (std::string_view choice : choices)
        if (value == choice) return true;
    return false;
}

inline bool has_extension_placeholder(std::string_view output_template) {
    return output_template.find(kOutputTemplateExtension) != std::string_view::npos;
}

// An optional text as the settings keep it: trimmed, and absent when nothing
// is left. `text` must be valid UTF-8.
std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text);

}  // namespace vexa
