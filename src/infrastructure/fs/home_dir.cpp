/*
 * Finds the user's home folder, preferring $HOME and falling back to the password database, and
 * expands a leading "~" with it.
 */
#include "infrastructure/fs/home_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vexa {

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return std::filesystem::path(home);
    return account_home_dir();
}

std::optional<std::filesystem::path> account_home_dir() {
    // 16384 bytes hold the entry's strings; a larger entry makes getpwuid_r fail, which gives
    // nothing.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> expand_home(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text != "~" && !text.starts_with("~/")) return path;
    auto home = home_dir();
    if (!home) return std::nullopt;
    // A size of at most two means "~" or "~/"; "~/x" appends "x" to the home folder.
    if (text.size() <= 2) return home;
    return *home / text.substr(2);
}

}  // namespace vexa
