#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vexa::test_support {

// A real yt-dlp that a test's cases run with: Debian's, and the current
// release beside the project (VEXA_CURRENT_YTDLP, set by the integration
// tests' build), which a case skips when it is absent.
struct Engine {
    const char* name;
    std::optional<std::string> path;  // nothing: Debian's, found in PATH
};

inline void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

#ifdef VEXA_CURRENT_YTDLP
inline const Engine kEngines[] = {
    {"debian", std::nullopt},
    {"current", std::string(VEXA_CURRENT_YTDLP)},
};
#endif

// The entries of `dir`, sorted.
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace vexa::test_support
