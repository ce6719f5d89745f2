#include "services/settings/download_dir.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <system_error>

#include "infrastructure/fs/home_dir.h"
#include "models/text.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return std::nullopt;
    return fs::path(value);
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs: a quoted text that starts
// with "$HOME" or "/" (the only forms the file allows).
std::optional<fs::path> configured_download_dir(const fs::path& home) {
    fs::path config = absolute_env("XDG_CONFIG_HOME").value_or(home / ".config");
    std::ifstream file(config / "user-dirs.dirs");
    std::string line;
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
    while (std::getline(file, line)) {
        std::string_view text = line;
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        if (text.substr(0, kKey.size()) != kKey) continue;
        text.remove_prefix(kKey.size());
        auto end = text.find('"');
        if (end == std::string_view::npos) return std::nullopt;
        text = text.substr(0, end);
        std::string value;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            value.push_back(text[i]);
        }
        fs::path dir;
        if (value.rfind("$HOME", 0) == 0) {
            std::string rest = value.substr(5);
            if (!rest.empty() && rest.front() != '/') return std::nullopt;
            dir = rest.empty() ? home : home / rest.substr(1);
        } else if (!value.empty() && value.front() == '/') {
            dir = value;
        } else {
            return std::nullopt;
        }
        // Set to the home folder itself means "no download folder".
        auto without_slash = [](const fs::path& path) {
            std::string text = path.lexically_normal().string();
            while (text.size() > 1 && text.back() == '/') text.pop_back();
            return text;
        };
        if (without_slash(dir) == without_slash(home)) return std::nullopt;
        return dir;
    }
    return std::nullopt;
}

// The folder name travels to the page as text: a name that is not UTF-8 would
// come back mangled and name a new folder, so such a folder is passed over.
bool readable(const fs::path& path) { return is_valid_utf8(path.string()); }

// What was remembered at start-up; shared by every thread, set once.
struct RememberedDir {
    std::mutex mutex;
    std::optional<fs::path> dir;
};

RememberedDir& remembered() {
    static RememberedDir value;
    return value;
}

}  // namespace

fs::path read_default_download_dir() {
    if (auto home = home_dir())
        if (auto configured = configured_download_dir(*home); configured && readable(*configured))
            return *configured;
    return plain_default_download_dir();
}

fs::path plain_default_download_dir() {
    if (auto home = home_dir(); home && readable(*home)) return *home / "Downloads";
    if (auto account = account_home_dir(); account && readable(*account)) return *account / "Downloads";
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (!error && current.is_absolute() && readable(current)) return current;
    return "/";
}

fs::path default_download_dir() {
    {
        RememberedDir& value = remembered();
        std::lock_guard lock(value.mutex);
        if (value.dir) return *value.dir;
    }
    return read_default_download_dir();
}

void remember_default_download_dir(std::optional<fs::path> dir) {
    RememberedDir& value = remembered();
    std::lock_guard lock(value.mutex);
    value.dir = std::move(dir);
}

std::optional<std::string> expand_download_dir(const std::string& text) {
    if (text == "~" || text.rfind("~/", 0) == 0) {
        auto expanded = expand_home(text);
        if (!expanded) return std::nullopt;
        return expanded->string();
    }
    if (text.empty() || text.front() != '/') return std::nullopt;
    return text;
}

}  // namespace vexa
