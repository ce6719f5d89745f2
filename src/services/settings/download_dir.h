#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vexa {

// The user's download folder: XDG_DOWNLOAD_DIR from user-dirs.dirs (in
// $XDG_CONFIG_HOME, else ~/.config), else ~/Downloads. Always absolute: with no
// home folder at all, the current directory, else "/". Reads user-dirs.dirs,
// which lies in the user's config folder: it may wait on a mount that does
// not answer.
std::filesystem::path read_default_download_dir();

// read_default_download_dir() without user-dirs.dirs: ~/Downloads, or as
// above without a home folder. Looks at no file.
std::filesystem::path plain_default_download_dir();

// The folder the settings default to: the one remembered at start-up
// (remember_default_download_dir), without a look at any file; until then,
// read_default_download_dir().
std::filesystem::path default_download_dir();

// From now on default_download_dir() answers `dir`; nothing forgets it, and
// the folder is read anew on each call again. The program reads the user's
// folder once, at start-up, within the path limit (learn_default_download_dir),
// so that no settings read waits on the config folder's mount.
void remember_default_download_dir(std::optional<std::filesystem::path> dir);

// A folder text as the user typed it, made absolute: "~" and a leading "~/"
// name the home folder. Nothing for a relative path (or "~" with no home).
std::optional<std::string> expand_download_dir(const std::string& text);

}  // namespace vexa
