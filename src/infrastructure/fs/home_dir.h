#pragma once

#include <filesystem>
#include <optional>

namespace vexa {

// The user's home folder: $HOME when it is an absolute path, else the
// password database's entry; nothing when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The password database's home folder for this user, whatever $HOME says.
std::optional<std::filesystem::path> account_home_dir();

// `path` with a lone "~" or a leading "~/" replaced by the home folder
// ("~" and "~/" give the home folder itself); any other path unchanged.
// Nothing when the path starts with "~" that way and no home folder is known.
std::optional<std::filesystem::path> expand_home(const std::filesystem::path& path);

}  // namespace vexa
