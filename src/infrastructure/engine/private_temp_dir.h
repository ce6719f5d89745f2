#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/app_error.h"

namespace vexa {

// The kinds of private folders, by the start of their names.
inline constexpr std::array<std::string_view, 3> kPrivateTempDirPrefixes{"vexa-run", "vexa-probe",
                                                                         "vexa-cookies"};

// Where the private folders go: $TMPDIR, else /tmp.
std::filesystem::path private_temp_base();

// A fresh 0700 directory under the temporary folder for the private files of
// one yt-dlp run (a proxy config, a cookie copy), removed with its contents
// when the object goes. Its name is "{prefix}-{pid}-{start}-XXXXXX", the
// creating process's id and start time (see process_start_mark), so that a
// later start can tell the folders of a process that was killed from those of
// one that still runs.
class PrivateTempDir {
  public:
    // `prefix` is one of kPrivateTempDirPrefixes; the folder goes under
    // `base`. Fails with `code` and the system's error text as detail.
    static Result<PrivateTempDir> create(std::string_view prefix, std::string_view code,
                                         std::string_view message,
                                         const std::filesystem::path& base = private_temp_base());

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

// "{pid}-{start}" for the process `pid`, where start is its start time in
// clock ticks after boot; nothing when no such process runs. A process that
// gets the same id later has another start time.
std::optional<std::string> process_start_mark(long pid);

// Removes the private folders directly under `base` that a process killed
// before it could remove them left behind: a directory (never a link) whose
// name has the form above, that belongs to this user and whose process no
// longer runs. Folders of other users and of running processes, and every
// other name, stay. Returns how many were removed.
std::size_t remove_abandoned_private_dirs(const std::filesystem::path& base = private_temp_base());

}  // namespace vexa
