#pragma once

#include <filesystem>
#include <string>

namespace vexa {

// "file://" URI for a database path. The path is made absolute and every byte
// outside the unreserved set and "/" is percent-encoded, so "?", "#" and "%"
// in a folder name stay part of the path instead of starting URI parameters.
std::string sqlite_file_uri(const std::filesystem::path& path);

}  // namespace vexa
