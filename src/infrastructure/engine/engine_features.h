#pragma once

#include <optional>
#include <string_view>

namespace vexa {

// A yt-dlp release date as its version text names it ("2023.03.04",
// "2025.11.12.232843" for a nightly build).
struct EngineVersion {
    int year = 0;
    int month = 0;
    int day = 0;

    auto operator<=>(const EngineVersion&) const = default;
};

// The date of a yt-dlp version text; nothing when the text does not start
// with "YYYY.MM.DD" (any further dot-separated parts are ignored).
std::optional<EngineVersion> parse_engine_version(std::string_view text);

// Command-line features that only newer yt-dlp releases understand. An
// engine that lacks one stops with "no such option" (exit 2) when it is
// passed, so the command lines leave such arguments out.
struct EngineFeatures {
    bool progress_delta = true;  // --progress-delta (2024.04.09)
    bool impersonate = true;     // --impersonate (2024.04.09)
    bool js_runtimes = true;     // --js-runtimes (2025.11.12)
    bool socks5h = true;         // proxy URLs with the socks5h scheme (2023.11.16)

    bool operator==(const EngineFeatures&) const = default;
};

// What the engine with this version text supports. A version text that names
// no release date (a source build, a missing version) is taken for a current
// engine: every feature on.
EngineFeatures engine_features(std::optional<std::string_view> version_text);

}  // namespace vexa
