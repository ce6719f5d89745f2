#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "models/text.h"
#include "services/settings/settings.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

// An empty USERPROFILE or HOME still counts as set and yields the relative
// path "Downloads".
fs::path default_download_path() {
    if (const char* profile = std::getenv("USERPROFILE")) return fs::path(profile) / "Downloads";
    if (const char* home = std::getenv("HOME")) return fs::path(home) / "Downloads";
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (error || current.empty()) return ".";
    return current;
}

}  // namespace

Settings default_settings() {
    Settings settings;
    settings.download_dir = replace_invalid_utf8(default_download_path().native());
    return settings;
}

}  // namespace vexa
