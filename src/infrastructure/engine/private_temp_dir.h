#pragma once

#include <filesystem>
#include <string_view>

#include "models/app_error.h"

namespace vexa {

// A fresh 0700 directory under the temporary folder for the private files of
// one yt-dlp run (a proxy config), removed with its contents when the object goes.
class PrivateTempDir {
public:
    // Fails with `code` and the system's error text as detail.
    static Result<PrivateTempDir> create(std::string_view prefix, std::string_view code, std::string_view message);

    PrivateTempDir(PrivateTempDir&& other) noexcept;
    PrivateTempDir& operator=(PrivateTempDir&& other) noexcept;
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;
    ~PrivateTempDir();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit PrivateTempDir(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;

    std::filesystem::path path_;
};

}  // namespace vexa
