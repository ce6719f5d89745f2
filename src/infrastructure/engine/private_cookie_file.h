#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "infrastructure/engine/private_temp_dir.h"
#include "models/app_error.h"

namespace vexa {

inline constexpr std::size_t kMaxCookieFileBytes = 16 * 1024 * 1024;

// The error of a cookie file that cannot be copied: `cookies_failed`, "无法读取
// Cookie 文件", with `detail`.
AppError cookies_failed_error(std::string detail);

// A private copy of the user's cookie file for one yt-dlp run. yt-dlp
// rewrites its `--cookies` file in place when it exits, so runs that share
// the user's file (or a run that is killed) could truncate it. The copy lives
// in a private folder ("vexa-cookies-…", see PrivateTempDir) and is removed
// with it when the object goes.
class PrivateCookieFile {
  public:
    // Copies `source` (a leading "~/" means the home folder). A source that
    // does not exist gives a copy path with no file behind it, as yt-dlp
    // would have read nothing either. Fails with `cookies_failed` when the
    // source cannot be read, is not a regular file (a FIFO, a device, a
    // folder) or is larger than kMaxCookieFileBytes. Blocking: a source on a
    // hung mount holds the calling thread, so call it on the blocking pool.
    static Result<PrivateCookieFile> copy_of(const std::filesystem::path& source);

    // The file to hand to yt-dlp's `--cookies`.
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit PrivateCookieFile(PrivateTempDir directory)
        : directory_(std::move(directory)), path_(directory_.path() / "cookies.txt") {}

    PrivateTempDir directory_;
    std::filesystem::path path_;
};

}  // namespace vexa
