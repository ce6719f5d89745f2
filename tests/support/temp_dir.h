#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vexa::test_support {

// A fresh directory under the system's temporary folder, removed with all its
// contents when the object goes away (permissions that a test took away are
// restored first, so the removal cannot be blocked).
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "vexa-test");
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  private:
    std::filesystem::path path_;
};

// Writes `bytes` to `path`, replacing what was there.
void write_file(const std::filesystem::path& path, const std::string& bytes);
// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The permission bits of `path` (e.g. 0700), or -1 when it does not exist.
int file_mode(const std::filesystem::path& path);
// A folder path of exactly `length` bytes that begins with `top`, in pieces
// of 200 bytes below it (nothing is made).
std::string folder_of_length(const std::filesystem::path& top, std::size_t length);

}  // namespace vexa::test_support
