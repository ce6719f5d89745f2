#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vexa {

// The user's download folder: XDG_DOWNLOAD_DIR from user-dirs.dirs (in
// $XDG_CONFIG_HOME, else ~/.config), else ~/Downloads. Always absolute: with no
// home folder at all, the current directory, else "/".
std::filesystem::path default_download_dir();

// A folder text as the user typed it, made absolute: "~" and a leading "~/"
// name the home folder. Nothing for a relative path (or "~" with no home).
std::optional<std::string> expand_download_dir(const std::string& text);

}  // namespace vexa
