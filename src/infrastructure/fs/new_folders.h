#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

namespace vexa {

// The folders one call of make_folders() made, the deepest last. remove()
// takes them away again, deepest first, as long as they are still empty.
class MadeFolders {
  public:
    MadeFolders() = default;
    explicit MadeFolders(std::vector<std::string> made) : made_(std::move(made)) {}

    const std::vector<std::string>& folders() const { return made_; }
    void remove();

  private:
    std::vector<std::string> made_;
};

// Makes the absolute folder `folder` with every missing parent, or makes
// nothing: a name too long for the system is refused before anything is
// made, and a level that cannot be made takes the levels made before it
// away again. An existing folder (or a link to one) is fine; a file of that
// name is not (not_a_directory). Fails with the system's error.
tl::expected<MadeFolders, std::error_code> make_folders(const std::string& folder);

// Whether the system takes `path` as a name at all: no piece longer than
// NAME_MAX bytes, the whole shorter than PATH_MAX. Looks at the text only.
std::error_code check_name_lengths(const std::string& path);

}  // namespace vexa
